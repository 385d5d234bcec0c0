// Output through PulseAudio: the sinks as devices, and played sound arriving at the test null sink
// (recorded from its monitor).
#include "AudioFixtures.h"

#include <pulse/simple.h>

#include <cstring>
#include <thread>

using namespace audiotest;

namespace {

// Both tests need a running PulseAudio server and find a sink's device number by its description.
// The first compares what the engine reports for two sinks and which of them device -1 opens. The
// second writes a tone to a WAV file, plays it into the null sink and records that sink's monitor
// on a second thread, then measures the recorded amplitude. Each successful BASS_Init is paired
// with a BASS_Free, so the next test starts with no open device.
TEST(PulsePlaybackTest, DevicesAreTheSinksWithTheDefaultMarked) {
  REQUIRE_PULSEAUDIO();
  int first = deviceNumberOf(testenv::nullSinkDescription());
  int second = deviceNumberOf("Lirano-Second-Output");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  BASS_DEVICEINFO info{};
  ASSERT_TRUE(BASS_GetDeviceInfo(first, &info));
  EXPECT_STREQ(info.driver, testenv::nullSinkName());
  EXPECT_TRUE(info.flags & BASS_DEVICE_DEFAULT);
  ASSERT_TRUE(BASS_GetDeviceInfo(second, &info));
  EXPECT_FALSE(info.flags & BASS_DEVICE_DEFAULT);
  // -1 takes the default sink
  ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr)) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_GetDevice(), static_cast<DWORD>(first));
  BASS_Free();
}

TEST(PulsePlaybackTest, PlayedSoundReachesTheNullSink) {
  REQUIRE_PULSEAUDIO();
  testenv::TempDir dir;
  int device = deviceNumberOf(testenv::nullSinkDescription());
  ASSERT_GT(device, 0);
  ASSERT_TRUE(BASS_Init(device, 44100, 0, nullptr)) << BASS_ErrorGetCode();
  std::string data = sinePcm16(44100, 1, 44100 * 2, 1000, 0.5);
  auto path = dir.write("kHz.wav", wavHeader(44100, 1, 16, data.size()) + data);
  HSTREAM s = BASS_StreamCreateFile(path.c_str(), 0, 0, 0);
  ASSERT_NE(s, 0u);

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 44100, 1};
  int error = 0;
  // The monitor is opened before playback starts, so the recording cannot miss the beginning of
  // the tone.
  pa_simple* rec = pa_simple_new(nullptr, "lirano-test", PA_STREAM_RECORD, testenv::nullSinkMonitorName(), "monitor",
                                 &spec, nullptr, nullptr, &error);
  ASSERT_NE(rec, nullptr) << error;
  // 44100 * 3 / 2 is 66150 mono samples, or 1.5 seconds, so the recording fills up while the
  // two-second tone is still playing.
  std::vector<float> recorded(44100 * 3 / 2);
  // pa_simple_read blocks until the whole buffer is full, hence the separate thread.
  std::thread recorder([&] { pa_simple_read(rec, recorded.data(), recorded.size() * sizeof(float), &error); });
  ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
  recorder.join();
  pa_simple_free(rec);
  BASS_StreamFree(s);
  BASS_Free();

  // The last second of the recording lies inside the two seconds of the tone.
  std::vector<float> tail(recorded.end() - 22050, recorded.end());
  EXPECT_NEAR(toneAmplitude(tail.data(), tail.size(), 1000), 0.5, 0.05);
  // Near silence at 1500 Hz shows that the level measured at 1000 Hz is the tone and not broadband
  // noise.
  EXPECT_LT(toneAmplitude(tail.data(), tail.size(), 1500), 0.01);
}

}  // namespace
