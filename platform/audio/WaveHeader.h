// The header of a canonical WAVE file (RIFF, one "fmt " chunk of 16 bytes, then "data"), shared by the
// engine's WAVE writer and encoder feed and by the player's own WAVE conversion.
#pragma once

#include <cstdint>
#include <string>

namespace platform::audio {

struct WaveFormat {
  uint32_t rate = 44100;
  uint16_t chans = 2;
  uint16_t bits = 16;          // 8, 16 or 32
  bool floatSamples = false;   // 32-bit IEEE float instead of integers
  uint16_t blockAlign() const { return static_cast<uint16_t>(chans * bits / 8); }
};

constexpr uint32_t kWaveHeaderBytes = 44;
// The most sample bytes a header can state (the RIFF size, 36 + data, must fit 32 bits).
constexpr uint64_t kWaveMaxDataBytes = 0xFFFFFFFFull - 36;

// The 44 bytes stating `dataBytes` of samples. A size past the limit (a stream of unknown length:
// 0xFFFFFFFF) states 0xFFFFFFFF for both sizes.
std::string waveHeader(const WaveFormat& format, uint64_t dataBytes);
// The largest whole number of frames of `blockAlign` bytes below `limit` bytes.
uint64_t wholeFrames(uint64_t limit, uint32_t blockAlign);

}  // namespace platform::audio
