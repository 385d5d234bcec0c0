// The output thread: mixes every playing channel into one stereo stream for the output device, and
// the callback thread that runs end-of-channel (and other) callbacks away from the sound.
#pragma once

#include "platform/audio/engine/Channel.h"
#include "platform/audio/engine/Output.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::audio {

class SyncDispatcher {
 public:
  using Clock = std::chrono::steady_clock;
  SyncDispatcher();
  ~SyncDispatcher();
  void post(const std::vector<DueSync>& due);
  // Callbacks that are due when the sound mixed with them is heard, at `when`.
  void postAt(const std::vector<DueSync>& due, Clock::time_point when);
  void forgetChannel(DWORD channel);  // drops queued callbacks of a freed channel

 private:
  struct Entry {
    Clock::time_point when;
    DueSync sync;
  };
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Entry> queue_;  // in order of `when`
  bool quit_ = false;
  std::thread thread_;
};

class Mixer {
 public:
  Mixer(std::unique_ptr<Output> output, uint32_t rate, SyncDispatcher& syncs, uint32_t bufferMs);
  ~Mixer();
  void attach(const std::shared_ptr<Channel>& channel);  // (again) a candidate for mixing; wakes the thread
  void detach(DWORD handle);
  // A channel started, paused, stopped or moved: what the device holds unheard is dropped and mixed
  // afresh, so the change is heard at once whatever the buffer length.
  void requestFlush();
  void setBufferMs(uint32_t ms);
  uint32_t rate() const { return rate_; }
  double latencySeconds();
  // Output frames heard so far (the clock that positions and levels of playing channels follow).
  uint64_t heardFrames();

 private:
  void run();
  bool anyPlaying() const;
  void flushNow(const std::vector<std::shared_ptr<Channel>>& channels);
  void mixBlock(const std::vector<std::shared_ptr<Channel>>& channels, size_t frames, uint64_t outStart,
                std::vector<DueSync>& due);
  void deliver(std::vector<DueSync>& due, uint64_t heardAt);
  size_t bufferFrames() const;

  std::shared_ptr<Output> output() const;

  std::shared_ptr<Output> output_;
  mutable std::mutex outputMutex_;  // guards replacing output_ (the output itself is thread-safe)
  const uint32_t rate_;
  SyncDispatcher& syncs_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Channel>> channels_;
  bool quit_ = false;
  bool flushWanted_ = false;
  std::atomic<uint32_t> bufferMs_;
  std::vector<float> mix_;
  std::thread thread_;
};

}  // namespace platform::audio
