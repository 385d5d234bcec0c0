// Where the mixer's stereo float blocks go: a sound-server sink, or nowhere at real-time pace.
//
// An output holds up to its buffer length of written sound ahead of what is heard. The mixer writes
// what the output can take (never blocking inside a write), sleeps in waitWritable until the output
// wants more, and on play, pause, stop and seek drops the unheard part with flush, so a long buffer
// (few wake-ups) does not make those actions slow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::audio {

class Output {
 public:
  virtual ~Output() = default;
  // The wanted buffer length in frames (how far writing may run ahead of hearing).
  virtual void setBufferFrames(size_t frames) = 0;
  // Frames that can be written now without waiting.
  virtual size_t writable() = 0;
  // Waits until at least `frames` can be written (or interrupt() is called); false when the device is gone.
  virtual bool waitWritable(size_t frames) = 0;
  // Wakes a waitWritable in progress (from any thread); the next waitWritable returns at once too.
  virtual void interrupt() = 0;
  // Hands over interleaved stereo frames (count <= writable()); false when the device is gone.
  virtual bool write(const float* frames, size_t count) = 0;
  // Drops what was written but not yet played; afterwards writtenFrames() is where new data goes.
  virtual void flush() = 0;
  // Frames written since the output was made (less what flushes dropped).
  virtual uint64_t writtenFrames() = 0;
  // Frames heard so far, on the same count as writtenFrames() (never more than it).
  virtual uint64_t heardFrames() = 0;
  // Nothing is playing for a while: release the pace (the next write starts afresh).
  virtual void idle() = 0;
  // Seconds between a write and its sound (0 when unknown).
  double latencySeconds(uint32_t rate) {
    const uint64_t written = writtenFrames(), heard = heardFrames();
    return written > heard ? static_cast<double>(written - heard) / rate : 0.0;
  }
};

// "No sound": takes blocks at real-time pace and discards them.
// startFrames: where its frame count starts (a replacement continues the count of the output it replaces).
std::unique_ptr<Output> makeSilentOutput(uint32_t rate, uint64_t startFrames = 0);
// A PulseAudio sink (empty name = the server's default). error gets a BASS_ERROR_xxx code on failure.
std::unique_ptr<Output> makePulseOutput(const std::string& sink, uint32_t rate, int& error);

}  // namespace platform::audio
