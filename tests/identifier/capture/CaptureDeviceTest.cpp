// The capture source on a real PulseAudio server: the test environment's daemon with its null sink,
// whose monitor is a capture device.
#include "identifier/capture/CaptureSource.h"
#include "platform/pulse/PulseCapture.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace soniqa {
namespace {

TEST(CaptureDevices, ListsTheServersSourcesByDescriptionPrimaryFirst) {
  REQUIRE_PULSEAUDIO();
  DeviceList devices = CaptureSource::listDevices();
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.front(), kPrimaryCaptureDevice);
  EXPECT_NE(std::find(devices.begin(), devices.end(), testenv::nullSinkMonitorDescription()), devices.end());

  DeviceMap map = CaptureSource::mapDevices();
  EXPECT_EQ(map.at(kPrimaryCaptureDevice), "");
  EXPECT_EQ(map.at(testenv::nullSinkMonitorDescription()), testenv::nullSinkMonitorName());
}

TEST(CaptureDevices, DefaultDeviceIsTheServersDefaultSource) {
  REQUIRE_PULSEAUDIO();
  std::string name;
  ASSERT_EQ(CaptureSource::defaultDeviceName(name), 0);
  EXPECT_EQ(name, testenv::nullSinkMonitorDescription());
}

TEST(CaptureDevices, OpeningAnUnknownDescriptionFails) {
  REQUIRE_PULSEAUDIO();
  CaptureSource source;
  EXPECT_EQ(source.open("No Such Device"), -1);
  EXPECT_FALSE(source.isOpen);
  // A description must match exactly.
  EXPECT_EQ(source.open("monitor of lirano-null-output"), -1);
  // A failed open closes a source that was open.
  ASSERT_EQ(source.open(testenv::nullSinkMonitorDescription()), 0);
  EXPECT_EQ(source.open(""), -1);
  EXPECT_FALSE(source.isOpen);
}

TEST(CaptureDevices, NoServerMeansNoDevices) {
  // Runs anywhere: points the client at a socket that does not exist.
  const char* saved = std::getenv("PULSE_SERVER");
  std::string previous = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/lirano-test/native", 1);
  EXPECT_TRUE(CaptureSource::listDevices().empty());
  std::string name = "unchanged";
  EXPECT_LT(CaptureSource::defaultDeviceName(name), -1);
  EXPECT_EQ(name, "unchanged");
  CaptureSource source;
  EXPECT_EQ(source.open(kPrimaryCaptureDevice), -1);
  std::vector<platform::pulse::Source> sources;
  int r = platform::pulse::listSources(sources);
  EXPECT_LT(r, -1);
  EXPECT_FALSE(platform::pulse::errorText(r).empty());
  if (saved) setenv("PULSE_SERVER", previous.c_str(), 1);
  else unsetenv("PULSE_SERVER");
}

TEST(CaptureDevices, PrimaryDeviceOpensTheDefaultSourceAndReadsWholeChunks) {
  REQUIRE_PULSEAUDIO();
  CaptureSource source;
  ASSERT_EQ(source.open(kPrimaryCaptureDevice), 0);
  EXPECT_TRUE(source.isOpen);
  EXPECT_EQ(source.sampleRate.load(), 44100.0);
  std::vector<float> out(2048, 5.0f);
  ASSERT_EQ(source.read(2048, out.data()), 0);
  for (float v : out) ASSERT_LE(std::fabs(v), 1.001f);  // real samples, not the 5.0 filler
  source.close();
  EXPECT_FALSE(source.isOpen);
  EXPECT_EQ(source.read(1, out.data()), -1);
}

// Picking another device while an identification reads: the reads go on, from the new device.
TEST(CaptureDevices, ReopeningWhileReadingKeepsTheReaderGoing) {
  REQUIRE_PULSEAUDIO();
  CaptureSource source;
  ASSERT_EQ(source.open(testenv::nullSinkMonitorDescription()), 0);
  std::atomic<int> reads{0};
  std::vector<int> results;
  std::thread reader([&] {
    std::vector<float> hop(1024);
    for (int i = 0; i < 40; ++i) {
      results.push_back(source.read(1024, hop.data()));
      reads++;
    }
  });
  while (reads < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(source.open("Monitor of Lirano-Second-Output"), 0);
  reader.join();
  for (int r : results) EXPECT_EQ(r, 0);
  EXPECT_TRUE(source.isOpen);
}

// Plays a sine into the null sink, 16-bit mono at 44100 Hz.
void playTone(double frequency, double amplitude, double seconds) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
  int error = 0;
  pa_simple* player = pa_simple_new(nullptr, "Soniqa test", PA_STREAM_PLAYBACK, testenv::nullSinkName(),
                                    "tone", &spec, nullptr, nullptr, &error);
  ASSERT_NE(player, nullptr) << pa_strerror(error);
  std::vector<int16_t> tone(static_cast<size_t>(seconds * 44100));
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * i / 44100.0)));
  }
  EXPECT_EQ(pa_simple_write(player, tone.data(), tone.size() * 2, &error), 0) << pa_strerror(error);
  EXPECT_EQ(pa_simple_drain(player, &error), 0) << pa_strerror(error);
  pa_simple_free(player);
}

// Strength of one frequency in the samples (Goertzel), scaled to the sine's amplitude.
double toneAmplitude(const std::vector<float>& samples, double frequency) {
  double coefficient = 2 * std::cos(2 * M_PI * frequency / 44100.0);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / samples.size();
}

TEST(CaptureDevices, ToneThroughTheNullSinkComesBackFromItsMonitor) {
  REQUIRE_PULSEAUDIO();
  CaptureSource source;
  ASSERT_EQ(source.open(testenv::nullSinkMonitorDescription()), 0);
  ASSERT_EQ(source.skipToNow(), 0);
  std::thread player([] { playTone(1000.0, 0.5, 2.0); });
  // Read until the tone has arrived, then a second of it.
  std::vector<float> hop(1024);
  int waited = 0;
  for (; waited < 200; ++waited) {
    ASSERT_EQ(source.read(1024, hop.data()), 0);
    if (*std::max_element(hop.begin(), hop.end()) > 0.25f) break;
  }
  ASSERT_LT(waited, 200) << "the tone never arrived";
  std::vector<float> second(22050);
  ASSERT_EQ(source.read(static_cast<int>(second.size()), second.data()), 0);
  // The waveform display's view of the same sound, while the tone still plays.
  std::vector<float> view(250);
  ASSERT_EQ(source.peek(250, 4, view.data()), 0);
  player.join();
  EXPECT_NEAR(toneAmplitude(second, 1000.0), 0.5, 0.05);
  EXPECT_LT(toneAmplitude(second, 1500.0), 0.01);
  EXPECT_GT(*std::max_element(view.begin(), view.end()), 0.25f);
}

}  // namespace
}  // namespace soniqa
