// Where the mixer's stereo float blocks go: a sound-server sink, or nowhere at real-time pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::audio {

class Output {
 public:
  virtual ~Output() = default;
  // Hands over interleaved stereo frames; blocks about as long as they take to play.
  // false when the device is gone.
  virtual bool write(const float* frames, size_t count) = 0;
  // Nothing is playing for a while: release the pace (the next write starts afresh).
  virtual void idle() = 0;
  // Seconds between a write and its sound (0 when unknown).
  virtual double latencySeconds() { return 0; }
};

// "No sound": takes blocks at real-time pace and discards them.
std::unique_ptr<Output> makeSilentOutput(uint32_t rate);
// A PulseAudio sink (empty name = the server's default). error gets a BASS_ERROR_xxx code on failure.
std::unique_ptr<Output> makePulseOutput(const std::string& sink, uint32_t rate, int& error);

}  // namespace platform::audio
