// Songs made up for the tests: a melody of harmonic notes over a beat of noise bursts, different for
// every seed, at 44100 Hz mono. Enough onsets and spectral change for fingerprints that tell songs
// apart, written as WAVE files with title and artist tags when a test needs files.
#pragma once

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace testsongs {

inline std::vector<float> makeSong(unsigned seed, double seconds) {
  const int rate = 44100;
  std::vector<float> out(static_cast<size_t>(seconds * rate), 0.0f);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> pitch(250, 1400), length(0.12, 0.45), unit(0, 1);
  std::normal_distribution<double> noise(0, 1);
  // Melody: one note after another, each with four harmonics and a sharp attack.
  for (size_t start = 0; start < out.size();) {
    const double f = pitch(random), amplitude = 0.15 + 0.2 * unit(random);
    const size_t n = static_cast<size_t>(length(random) * rate);
    for (size_t i = 0; i < n && start + i < out.size(); ++i) {
      const double t = double(i) / rate, envelope = std::exp(-t * 6) * std::min(1.0, t * 400);
      double v = 0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * f * h * t) / h;
      out[start + i] += static_cast<float>(amplitude * envelope * v);
    }
    start += n;
  }
  // Beat: a short burst of noise every 0.25 to 0.5 seconds, the tempo set by the seed.
  const size_t beat = static_cast<size_t>((0.25 + 0.25 * unit(random)) * rate);
  for (size_t start = 0; start < out.size(); start += beat) {
    for (size_t i = 0; i < 2000 && start + i < out.size(); ++i)
      out[start + i] += static_cast<float>(0.2 * noise(random) * std::exp(-double(i) / 400));
  }
  return out;
}

inline void addWhiteNoise(std::vector<float>& x, double snrDb, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 1);
  double power = 0;
  for (float v : x) power += double(v) * v;
  const double sigma = std::sqrt(power / x.size() / std::pow(10.0, snrDb / 10));
  for (float& v : x) v = static_cast<float>(v + sigma * noise(random));
}

// 16-bit PCM WAVE at 44100 Hz mono, then title and artist tags through TagLib.
inline void writeWave(const std::string& path, const std::vector<float>& samples, const std::string& title = {},
                      const std::string& artist = {}) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(44100);
  u32(88200);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  for (float v : samples) u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767))));
  out.close();
  if (title.empty() && artist.empty()) return;
  TagLib::FileRef file(path.c_str());
  file.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
  file.tag()->setArtist(TagLib::String(artist, TagLib::String::UTF8));
  file.save();
}

}  // namespace testsongs
