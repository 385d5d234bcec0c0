#include "identifier/capture/FileSource.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <fstream>
#include <thread>
#include <vector>

namespace soniqa {
namespace {

void put16(std::string& s, uint16_t v) { s += char(v & 0xff); s += char(v >> 8); }
void put32(std::string& s, uint32_t v) { put16(s, uint16_t(v & 0xffff)); put16(s, uint16_t(v >> 16)); }

// A 16-bit PCM WAVE file of the given frames (interleaved when stereo).
std::string waveFile(const std::vector<int16_t>& samples, uint32_t rate, uint16_t channels) {
  std::string data;
  for (int16_t v : samples) put16(data, uint16_t(v));
  std::string s = "RIFF";
  put32(s, uint32_t(36 + data.size()));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, channels);
  put32(s, rate);
  put32(s, rate * channels * 2);
  put16(s, uint16_t(channels * 2));
  put16(s, 16);
  s += "data";
  put32(s, uint32_t(data.size()));
  return s + data;
}

// A 32-bit float WAVE file, mono at 44100 Hz: values reach the decoder as they are written.
std::string floatWaveFile(const std::vector<float>& samples) {
  std::string data;
  for (float v : samples) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put32(data, bits);
  }
  std::string s = "RIFF";
  put32(s, uint32_t(36 + data.size()));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 3);  // IEEE float
  put16(s, 1);
  put32(s, 44100);
  put32(s, 44100 * 4);
  put16(s, 4);
  put16(s, 32);
  s += "data";
  put32(s, uint32_t(data.size()));
  return s + data;
}

std::vector<int16_t> sine(double frequency, uint32_t rate, int frames, int channels) {
  std::vector<int16_t> samples;
  for (int i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * frequency * i / rate)));
    for (int c = 0; c < channels; ++c) samples.push_back(v);
  }
  return samples;
}

std::vector<float> readAll(FileSource& source) {
  std::vector<float> all;
  std::vector<float> hop(1024);
  while (source.isOpen) {
    if (source.read(1024, hop.data()) != 0) break;
    all.insert(all.end(), hop.begin(), hop.end());
  }
  return all;
}

TEST(FileSource, ResamplesToMono44100AndPadsTheLastRead) {
  testenv::TempDir dir;
  struct Case {
    uint32_t rate;
    uint16_t channels;
  };
  for (Case c : {Case{44100, 1}, Case{22050, 2}, Case{48000, 1}}) {
    SCOPED_TRACE(c.rate);
    auto path = dir.write("tone.wav", waveFile(sine(440, c.rate, int(c.rate), c.channels), c.rate, c.channels));
    FileSource source;
    ASSERT_EQ(source.open(path.string(), FileSource::Pace::AsFastAsRead), 0);
    EXPECT_EQ(source.sampleRate.load(), 44100.0);
    EXPECT_NEAR(source.length(), 44100, 50);
    std::vector<float> all = readAll(source);
    EXPECT_FALSE(source.isOpen);
    // One second of sound in whole hops, the last one filled up with silence.
    EXPECT_EQ(all.size() % 1024, 0u);
    EXPECT_GE(all.size(), 44100u - 64);
    EXPECT_LT(all.size(), 44100u + 1024 + 64);
    EXPECT_NEAR(source.position(), 44100, 64);
    EXPECT_EQ(all.back(), 0.0f);
    float peak = 0;
    for (size_t i = 2000; i < 40000; ++i) peak = std::max(peak, std::fabs(all[i]));
    EXPECT_NEAR(peak, 16000 / 32768.0, 0.02);  // mono mix of equal channels keeps the level
    float again = 1;
    EXPECT_EQ(source.read(1, &again), -1);
  }
}

// The rest of a file read at once holds exactly the samples that reads of hops deliver (without the
// last hop's silence), whether it is taken from the start or after some reads left samples buffered.
TEST(FileSource, ReadRestGivesTheSamplesOfTheReads) {
  testenv::TempDir dir;
  struct Case {
    uint32_t rate;
    uint16_t channels;
    int readsFirst;
  };
  for (Case c : {Case{44100, 2, 0}, Case{44100, 1, 3}, Case{22050, 2, 0}, Case{48000, 2, 5}, Case{48000, 1, 43}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.readsFirst << " reads");
    auto path = dir.write("tone.wav", waveFile(sine(440, c.rate, int(c.rate), c.channels), c.rate, c.channels));
    FileSource hops;
    ASSERT_EQ(hops.open(path.string(), FileSource::Pace::AsFastAsRead), 0);
    std::vector<float> expected = readAll(hops);
    expected.resize(static_cast<size_t>(hops.position()));

    FileSource source;
    ASSERT_EQ(source.open(path.string(), FileSource::Pace::AsFastAsRead), 0);
    std::vector<float> got(1024 * size_t(c.readsFirst));
    for (int r = 0; r < c.readsFirst; ++r) ASSERT_EQ(source.read(1024, got.data() + 1024 * r), 0);
    ASSERT_EQ(source.readRest(got), 0);
    EXPECT_FALSE(source.isOpen);
    EXPECT_EQ(source.position(), hops.position());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(source.readRest(got), -1);
  }
}

// A damaged float stream never gets past full scale: values beyond it are held at it, NaN and the
// infinities become silence, everything else passes unchanged (negative zero and the tiniest values too).
TEST(FileSource, SamplesBeyondFullScaleAreClampedAndNonNumbersSilenced) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kTiny = std::numeric_limits<float>::denorm_min();
  struct Case {
    float in, out;
  };
  const std::vector<Case> cases = {{0.25f, 0.25f}, {-0.75f, -0.75f}, {1.0f, 1.0f},     {-1.0f, -1.0f},
                                   {1.5f, 1.0f},   {-2.0f, -1.0f},   {3e38f, 1.0f},    {-3e38f, -1.0f},
                                   {kInf, 0.0f},   {-kInf, 0.0f},    {kNaN, 0.0f},     {-kNaN, 0.0f},
                                   {-0.0f, -0.0f}, {kTiny, kTiny},   {-kTiny, -kTiny}, {0.999999f, 0.999999f}};
  std::vector<float> in;
  for (int repeat = 0; repeat < 100; ++repeat)  // long enough for the vector loops, and not a multiple of their width
    for (const Case& c : cases) in.push_back(c.in);
  in.push_back(kNaN);
  testenv::TempDir dir;
  auto path = dir.write("damaged.wav", floatWaveFile(in));
  FileSource source;
  ASSERT_EQ(source.open(path.string(), FileSource::Pace::AsFastAsRead), 0);
  std::vector<float> got;
  ASSERT_EQ(source.readRest(got), 0);
  ASSERT_EQ(got.size(), in.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const float expected = i + 1 == got.size() ? 0.0f : cases[i % cases.size()].out;
    ASSERT_EQ(std::memcmp(&got[i], &expected, sizeof(float)), 0) << "sample " << i << ": " << in[i] << " gave " << got[i];
  }
}

TEST(FileSource, UnreadableFilesAreRefused) {
  testenv::TempDir dir;
  FileSource source;
  EXPECT_LT(source.open((dir / "missing.wav").string(), FileSource::Pace::AsFastAsRead), 0);
  EXPECT_FALSE(source.isOpen);
  auto text = dir.write("notes.wav", "these are not sounds");
  int r = source.open(text.string(), FileSource::Pace::AsFastAsRead);
  EXPECT_LT(r, 0);
  EXPECT_FALSE(FileSource::errorText(r).empty());
  EXPECT_FALSE(source.isOpen);
  EXPECT_EQ(source.sampleRate.load(), 0.0);
  float sample;
  EXPECT_EQ(source.read(1, &sample), -1);
  EXPECT_EQ(source.skipToNow(), -1);
}

TEST(FileSource, RealTimePaceFollowsTheClockAndSkipsToNow) {
  testenv::TempDir dir;
  auto path = dir.write("tone.wav", waveFile(sine(440, 44100, 44100 * 3, 1), 44100, 1));
  FileSource source;
  ASSERT_EQ(source.open(path.string(), FileSource::Pace::RealTime), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(source.skipToNow(), 0);
  // At least the 300 ms that passed were skipped: the sound "playing now" comes next.
  EXPECT_GE(source.position(), 44100 * 3 / 10);
  EXPECT_LT(source.position(), 44100 * 3);
  long long before = source.position();
  std::vector<float> hop(1024);
  ASSERT_EQ(source.read(1024, hop.data()), 0);
  EXPECT_EQ(source.position(), before + 1024);

  FileSource fast;
  ASSERT_EQ(fast.open(path.string(), FileSource::Pace::AsFastAsRead), 0);
  EXPECT_EQ(fast.skipToNow(), 0);
  EXPECT_EQ(fast.position(), 0);
}

}  // namespace
}  // namespace soniqa
