// Proves the test environment's sound path: a tone played into the null sink is read back, at the
// same pitch, from the sink's monitor source.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "TestEnvironment.h"

namespace {

constexpr int kRate = 44100;

struct SimpleDeleter {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using Simple = std::unique_ptr<pa_simple, SimpleDeleter>;

// Returns null after recording a failure that does not end the test; the caller's assertion does
// that.
Simple openStream(pa_stream_direction_t direction, const char* device) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
  pa_buffer_attr attr{};
  // The value -1 leaves a buffer setting to the sound server.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  // 44100 / 50 is 882 samples, times 2 bytes makes 1764 bytes.
  attr.fragsize = kRate / 50 * 2;  // 20 ms pieces
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "lirano-test", direction, device, "round trip", &spec, nullptr, &attr, &error);
  if (!s) ADD_FAILURE() << "pa_simple_new: " << pa_strerror(error);
  return Simple(s);
}

// Power of one frequency in the samples (Goertzel).
double powerAt(const std::vector<int16_t>& samples, double frequency) {
  // For 1000 Hz this is about 1.98.
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / kRate);
  double s1 = 0, s2 = 0;
  for (int16_t sample : samples) {
    const double s0 = sample + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The last two states are enough for the squared magnitude. The samples must not be empty, since
  // their count is the divisor.
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / samples.size();
}

TEST(TestEnvironment, ToneIntoTheNullSinkComesBackFromItsMonitor) {
  REQUIRE_PULSEAUDIO();
  // Recording is opened before playback so that the start of the tone is not missed.
  Simple recorder = openStream(PA_STREAM_RECORD, testenv::nullSinkMonitorName());
  Simple player = openStream(PA_STREAM_PLAYBACK, testenv::nullSinkName());
  ASSERT_TRUE(recorder && player);

  std::vector<int16_t> tone(kRate);  // one second of 1 kHz at half scale
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(16383 * std::sin(2 * M_PI * 1000.0 * i / kRate));

  // One and a half seconds, leaving room for silence around the one-second tone.
  std::vector<int16_t> recorded(kRate * 3 / 2);
  std::atomic<bool> readOk{false};
  // Reading blocks until the whole buffer is full, so it needs its own thread while this one
  // plays.
  std::thread reader([&] {
    int error = 0;
    readOk = pa_simple_read(recorder.get(), recorded.data(), recorded.size() * sizeof(int16_t), &error) == 0;
  });
  int error = 0;
  ASSERT_EQ(pa_simple_write(player.get(), tone.data(), tone.size() * sizeof(int16_t), &error), 0) << pa_strerror(error);
  ASSERT_EQ(pa_simple_drain(player.get(), &error), 0) << pa_strerror(error);
  // Only after the join may the recorded samples be examined.
  reader.join();
  ASSERT_TRUE(readOk);

  int16_t peak = 0;
  for (int16_t sample : recorded) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(sample)));
  // The tone's peak is 16383, so this allows a loss of about a quarter.
  EXPECT_GT(peak, 12000) << "the tone did not come back at its level";
  // 1500 Hz is not in the tone; a factor of 100 in power is 20 dB.
  EXPECT_GT(powerAt(recorded, 1000.0), 100 * powerAt(recorded, 1500.0)) << "what came back is not the tone";
}

}  // namespace
