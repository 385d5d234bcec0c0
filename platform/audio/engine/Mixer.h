// The output thread: mixes every playing channel into one stereo stream for the output device, and
// the callback thread that runs end-of-channel (and other) callbacks away from the sound.
#pragma once

#include "platform/audio/engine/Channel.h"
#include "platform/audio/engine/Output.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::audio {

class SyncDispatcher {
 public:
  SyncDispatcher();
  ~SyncDispatcher();
  void post(const std::vector<DueSync>& due);
  void forgetChannel(DWORD channel);  // drops queued callbacks of a freed channel

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<DueSync> queue_;
  bool quit_ = false;
  std::thread thread_;
};

class Mixer {
 public:
  Mixer(std::unique_ptr<Output> output, uint32_t rate, SyncDispatcher& syncs);
  ~Mixer();
  void attach(const std::shared_ptr<Channel>& channel);  // (again) a candidate for mixing; wakes the thread
  void detach(DWORD handle);
  uint32_t rate() const { return rate_; }
  double latencySeconds();

 private:
  void run();
  bool anyPlaying() const;
  void mixBlock(const std::vector<std::shared_ptr<Channel>>& channels, std::vector<DueSync>& due);
  void deliver(std::vector<DueSync>& due);

  std::unique_ptr<Output> output_;
  const uint32_t rate_;
  SyncDispatcher& syncs_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Channel>> channels_;
  bool quit_ = false;
  std::vector<float> mix_;
  std::thread thread_;
};

}  // namespace platform::audio
