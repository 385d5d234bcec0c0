// A long playback buffer (the player's 2 s) on the test null sink: what has been written ahead is
// dropped on stop, pause and seek, so the change is what the sink's monitor carries next, and a paused
// channel resumes where it was heard.
#include "AudioFixtures.h"

#include <pulse/simple.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace audiotest;

namespace {

// What the null sink plays from now on, for `seconds` (mono).
std::vector<float> recordSink(double seconds) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 44100, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = 44100 / 50 * sizeof(float);  // delivered in 20 ms pieces, not in one late block
  int error = 0;
  pa_simple* rec = pa_simple_new(nullptr, "lirano-test", PA_STREAM_RECORD, testenv::nullSinkMonitorName(), "monitor",
                                 &spec, nullptr, &attr, &error);
  std::vector<float> recorded(static_cast<size_t>(seconds * 44100));
  if (!rec) return {};
  pa_simple_read(rec, recorded.data(), recorded.size() * sizeof(float), &error);
  pa_simple_free(rec);
  return recorded;
}

class BufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PULSEAUDIO();
    // Tests before this one may have left the sink or its monitor turned down or muted.
    const std::string sink = testenv::nullSinkName(), monitor = testenv::nullSinkMonitorName();
    for (const std::string& command : {"pactl set-sink-volume " + sink + " 100%", "pactl set-sink-mute " + sink + " 0",
                                       "pactl set-source-volume " + monitor + " 100%", "pactl set-source-mute " + monitor + " 0"})
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 2000));
    const int device = deviceNumberOf(testenv::nullSinkDescription());
    ASSERT_GT(device, 0);
    ASSERT_TRUE(BASS_Init(device, 44100, 0, nullptr)) << BASS_ErrorGetCode();
    // 3 s at 500 Hz, then 3 s at 1500 Hz
    std::string pcm = sinePcm16(44100, 1, 44100 * 3, 500, 0.5) + sinePcm16(44100, 1, 44100 * 3, 1500, 0.5);
    file_ = dir_.write("two-tones.wav", wavHeader(44100, 1, 16, pcm.size()) + pcm).string();
  }
  void TearDown() override {
    BASS_Free();
    BASS_SetConfig(BASS_CONFIG_BUFFER, 500);
  }
  testenv::TempDir dir_;
  std::string file_;
};

TEST_F(BufferTest, StopAndPauseAreHeardAtOnceAndPlayResumesWhereItWasHeard) {
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "pause" : "stop");
    HSTREAM s = BASS_StreamCreateFile(file_.c_str(), 0, 0, 0);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(s, 0) > 44100; }));  // 0.5 s heard
    ASSERT_TRUE(pause ? BASS_ChannelPause(s) : BASS_ChannelStop(s));
    const QWORD held = BASS_ChannelGetPosition(s, 0);
    // Two seconds had been written ahead: none of it may reach the sink now.
    std::vector<float> after = recordSink(1.0);
    ASSERT_EQ(after.size(), 44100u);
    EXPECT_LT(rms(after.data() + 22050, 22050, 1), 0.01);
    EXPECT_EQ(BASS_ChannelGetPosition(s, 0), held);
    EXPECT_GT(held, 44100u);
    EXPECT_LT(held, 44100u * 2 * 3);

    // Played again, it goes on from there (still the first tone), and its position moves on from there.
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    std::vector<float> resumed = recordSink(0.6);
    ASSERT_EQ(resumed.size(), 26460u);
    // (Other tests may turn the sink's volume down meanwhile: the tones are compared, not their level.)
    const double first = toneAmplitude(resumed.data() + 13230, 13230, 500);
    EXPECT_GT(first, 0.01);
    EXPECT_GT(first, 10 * toneAmplitude(resumed.data() + 13230, 13230, 1500));
    EXPECT_GT(BASS_ChannelGetPosition(s, 0), held);
    BASS_StreamFree(s);
  }
}

TEST_F(BufferTest, ASeekIsHeardAtOnceAndThePositionFollowsTheSound) {
  HSTREAM s = BASS_StreamCreateFile(file_.c_str(), 0, 0, 0);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
  ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(s, 0) > 22050; }));
  // What is heard is the start of the file, though two seconds of it were written ahead.
  EXPECT_LT(BASS_ChannelGetPosition(s, 0), 2u * 44100 * 2);
  ASSERT_TRUE(BASS_ChannelSetPosition(s, BASS_ChannelSeconds2Bytes(s, 3.5), BASS_POS_BYTE));
  std::vector<float> after = recordSink(0.6);
  ASSERT_EQ(after.size(), 26460u);
  const float* tail = after.data() + 13230;
  const double second = toneAmplitude(tail, 13230, 1500);
  EXPECT_GT(second, 0.01);
  EXPECT_LT(toneAmplitude(tail, 13230, 500), second / 10);
  const double heard = BASS_ChannelBytes2Seconds(s, BASS_ChannelGetPosition(s, 0));
  EXPECT_GE(heard, 3.5);
  EXPECT_LT(heard, 5.5);  // not where the decoding ahead has got to
  // The level shows the sound heard: the second tone at its amplitude.
  EXPECT_NEAR(static_cast<double>(BASS_ChannelGetLevel(s) & 0xffff), 0.5 * 32768, 600);
  BASS_StreamFree(s);
}

}  // namespace

namespace {

// A channel that runs out counts as stopped, with no level, once its last sound has been heard: the
// device's own latency behind the last block written must not hold it "playing" for ever. Short sounds
// of several lengths, so that the end falls at different places of the server's buffer.
TEST_F(BufferTest, AnEndedChannelStopsAndFallsSilentOnceItsLastSoundIsHeard) {
  for (const int ms : {30, 170, 450, 1300}) {
    SCOPED_TRACE(ms);
    const std::string pcm = sinePcm16(44100, 1, 44100 * ms / 1000, 700, 0.5);
    const std::string path = dir_.write("short-" + std::to_string(ms) + ".wav", wavHeader(44100, 1, 16, pcm.size()) + pcm).string();
    HSTREAM s = BASS_StreamCreateFile(path.c_str(), 0, 0, 0);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    EXPECT_TRUE(waitFor([&] { return BASS_ChannelIsActive(s) == BASS_ACTIVE_STOPPED; }, std::chrono::seconds(3))) << BASS_ChannelIsActive(s);
    EXPECT_EQ(BASS_ChannelGetLevel(s), 0u);
    EXPECT_EQ(BASS_ChannelGetPosition(s, 0), pcm.size());
    BASS_StreamFree(s);
  }
}

}  // namespace
