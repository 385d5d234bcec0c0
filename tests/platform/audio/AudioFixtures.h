// Fixtures for the audio engine tests: files written byte by byte or made with the installed
// command-line encoders, and small helpers around the C API.
#pragma once

#include "TempDir.h"
#include "platform/audio/bass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace audiotest {

// The engine's device number of the output whose name is `description` (-1 when there is none).
inline int deviceNumberOf(const char* description) {
  BASS_DEVICEINFO info{};
  for (DWORD d = 1; BASS_GetDeviceInfo(d, &info); ++d)
    if (std::strcmp(info.name, description) == 0) return static_cast<int>(d);
  return -1;
}

// Amplitude of one frequency in a mono signal (Goertzel).
inline double toneAmplitude(const float* x, size_t n, double hz, double rate = 44100) {
  const double k = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

inline void putLe16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
inline void putLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void putBe16(std::string& s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xff);
}
inline void putBe32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A canonical 44-byte WAVE header (format 1 = PCM, 3 = float).
inline std::string wavHeader(uint32_t rate, uint16_t chans, uint16_t bits, uint32_t dataBytes, uint16_t format = 1) {
  std::string h = "RIFF";
  putLe32(h, 36 + dataBytes);
  h += "WAVEfmt ";
  putLe32(h, 16);
  putLe16(h, format);
  putLe16(h, chans);
  putLe32(h, rate);
  putLe32(h, rate * chans * bits / 8);
  putLe16(h, static_cast<uint16_t>(chans * bits / 8));
  putLe16(h, bits);
  h += "data";
  putLe32(h, dataBytes);
  return h;
}

// Interleaved 16-bit samples of a sine per channel (frequency differs by channel) at an amplitude.
inline std::string sinePcm16(uint32_t rate, uint16_t chans, uint32_t frames, double hz, double amplitude) {
  std::string data;
  data.reserve(frames * chans * 2);
  for (uint32_t i = 0; i < frames; ++i)
    for (uint16_t c = 0; c < chans; ++c) {
      double v = amplitude * std::sin(2 * M_PI * hz * (c + 1) * i / rate);
      putLe16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))));
    }
  return data;
}

// Runs a generator command (sox, lame, flac, ...); the test fails when it does not succeed.
inline void run(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << "fixture command failed: " << command;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Everything a decode-only channel delivers, in its own format.
inline std::vector<uint8_t> decodeAll(HSTREAM stream, DWORD block = 10000) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(block);
  for (;;) {
    DWORD got = BASS_ChannelGetData(stream, buffer.data(), block);
    if (got == static_cast<DWORD>(-1)) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  return out;
}

inline std::vector<uint8_t> decodeBytes(HSTREAM stream, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  size_t got = 0;
  while (got < bytes) {
    DWORD n = BASS_ChannelGetData(stream, out.data() + got, static_cast<DWORD>(bytes - got));
    if (n == static_cast<DWORD>(-1) || n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

// Waits (bounded, a guard against a hang rather than a measurement) until a condition holds.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

inline std::string pluginPath() { return std::string(LIRANO_APP_DIR) + "/Plug-ins/bassffmpeg.so"; }

// RMS of interleaved float samples of one channel.
inline double rms(const float* samples, size_t frames, unsigned chans, unsigned channel = 0) {
  double sum = 0;
  for (size_t i = 0; i < frames; ++i) sum += double(samples[i * chans + channel]) * samples[i * chans + channel];
  return frames ? std::sqrt(sum / frames) : 0;
}

// A BASS engine on the "No sound" device for the length of a test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr)) << BASS_ErrorGetCode(); }
  void TearDown() override { BASS_Free(); }
  testenv::TempDir dir;
};

}  // namespace audiotest
