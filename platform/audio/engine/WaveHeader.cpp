/*
 * Builds a RIFF/WAVE header, little-endian on any host, and trims byte counts to whole frames.
 */
#include "platform/audio/WaveHeader.h"

#include <algorithm>

namespace platform::audio {
namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}

}  // namespace

std::string waveHeader(const WaveFormat& format, uint64_t dataBytes) {
  const bool fits = dataBytes <= kWaveMaxDataBytes;
  std::string h = "RIFF";
  h.reserve(kWaveHeaderBytes);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 1000 data bytes give 1036.
  // Sizes over the limit are written as all ones.
  put32(h, fits ? static_cast<uint32_t>(36 + dataBytes) : 0xFFFFFFFFu);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, format.floatSamples ? 3 : 1);
  put16(h, format.chans);
  put32(h, format.rate);
  put32(h, format.rate * format.blockAlign());
  put16(h, format.blockAlign());
  put16(h, format.bits);
  h += "data";
  put32(h, fits ? static_cast<uint32_t>(dataBytes) : 0xFFFFFFFFu);
  return h;
}

// A limit of 1003 with 4-byte frames gives 1000; an alignment of 0 counts as 1, avoiding division
// by zero.
uint64_t wholeFrames(uint64_t limit, uint32_t blockAlign) { return limit - limit % std::max<uint32_t>(blockAlign, 1); }

}  // namespace platform::audio
