// One encoder on a channel: 16-bit PCM from the channel's data, queued and written by a thread of its
// own to an outside program's standard input or to a WAVE file (see bassenc.h for the contract).
#pragma once

#include "platform/audio/bassenc.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::audio {

class Encoder {
 public:
  struct Format {
    uint32_t rate = 0;
    uint32_t chans = 0;
  };
  // Bytes a playing channel may queue ahead of its encoder, and the level above which a decode-only
  // channel waits for the encoder.
  static constexpr size_t kPlayingQueueLimit = 64u << 20;
  static constexpr size_t kDecodeQueueLimit = 1u << 20;

  // Starts the program (or opens the WAVE file with BASS_ENCODE_PCM). nullptr with `error` set when
  // it cannot start.
  static std::shared_ptr<Encoder> start(HENCODE handle, DWORD channel, const std::string& commandLine, DWORD flags,
                                        Format format, int& error);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  HENCODE handle() const { return handle_; }
  DWORD channel() const { return channel_; }
  bool autoFree() const { return (flags_ & BASS_ENCODE_AUTOFREE) != 0; }

  // Queues interleaved float frames as 16-bit samples. Never waits.
  void feed(const float* samples, int64_t frames, bool decodeOnly);
  // Waits (at most kRoomWait) while more than kDecodeQueueLimit bytes are queued and the encoder still
  // takes data.
  void waitForRoom();
  static constexpr int kRoomWaitMs = 100;
  bool active() const;
  // Writes what is queued, ends the program or closes the file; BASS_OK or the reason it failed.
  // Later calls return the same result.
  int stop();
  // Ends at once: the queue is dropped and the program killed.
  void abort();

 private:
  Encoder(HENCODE handle, DWORD channel, DWORD flags, Format format);
  void run();
  bool writeOut(const char* data, size_t size);
  void writeHeader();
  void finishFile();
  void finishProgram();
  void giveUp(int error);  // with mutex_ held

  const HENCODE handle_;
  const DWORD channel_;
  const DWORD flags_;
  const Format format_;
  bool pcmFile_ = false;
  int fd_ = -1;
  pid_t pid_ = 0;
  bool exited_ = false;  // the program's exit was collected
  int exitStatus_ = 0;
  uint64_t dataBytes_ = 0;  // PCM written after the header

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // data or the stop for the writer
  std::condition_variable room_;  // space (or the end) for waitForRoom
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  bool closing_ = false;
  bool failed_ = false;
  bool aborted_ = false;
  bool finished_ = false;  // the writer thread is done
  int error_ = BASS_OK;

  std::mutex stopMutex_;
  bool stopped_ = false;
  std::thread writer_;
};

}  // namespace platform::audio
