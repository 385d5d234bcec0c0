// Playing channels: the library's set-up calls, play/pause/stop, levels, end callbacks and mixing,
// on the "No sound" device (real time without output).
#include "AudioFixtures.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using namespace audiotest;

namespace {

// Checks playback in real time without a sound card. The AudioLibraryTest cases call the library
// without the fixture, since they test its state before and after set-up. The PlaybackTest cases
// write a generated WAVE file, open it, play it and poll position, level or a callback counter
// with waitFor, because the engine works on its own threads. Positions are bytes in the channel's
// own format, so a 44.1 kHz stereo 16-bit file moves 176400 bytes a second, and most thresholds
// are fractions of that.
class PlaybackTest : public EngineTest {
 protected:
  // A stereo 16-bit WAVE file with a sine of hz on the left at leftAmp and on the right at rightAmp.
  std::string toneFile(const std::string& name, double seconds, double hz, double leftAmp, double rightAmp) {
    const uint32_t frames = static_cast<uint32_t>(seconds * 44100);
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) {
      double s = std::sin(2 * M_PI * hz * i / 44100);
      // Scaled by 32767, so an amplitude of 1.0 just fits; 32768 would wrap to the lowest negative
      // value. The cast to unsigned keeps the two's complement bits for writing.
      putLe16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * leftAmp * 32767))));
      putLe16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * rightAmp * 32767))));
    }
    // The header states the size of the data, so it can be built only after all samples are there.
    return dir.write(name, wavHeader(44100, 2, 16, data.size()) + data).string();
  }
};

TEST(AudioLibraryTest, VersionDevicesAndInitialisationRules) {
  EXPECT_EQ(BASS_GetVersion() >> 16, 0x0204u);
  BASS_DEVICEINFO info{};
  // Device information has to be available before BASS_Init.
  ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
  EXPECT_STREQ(info.name, "No sound");
  EXPECT_TRUE(info.flags & BASS_DEVICE_ENABLED);
  EXPECT_FALSE(BASS_GetDeviceInfo(1000, &info));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);

  // The file does not exist either, but the missing set-up has to be reported first.
  EXPECT_EQ(BASS_StreamCreateFile("/nonexistent.wav", 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_FALSE(BASS_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_FALSE(BASS_Init(1000, 44100, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);

  ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr));
  EXPECT_EQ(BASS_GetDevice(), 0u);
  ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
  EXPECT_TRUE(info.flags & BASS_DEVICE_INIT);
  EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  // Leaves the library closed, as it was found, for the tests that follow.
  EXPECT_TRUE(BASS_Free());
  EXPECT_STREQ(BASS_ErrorGetText(BASS_ERROR_FILEFORM), "unrecognised file format");
}

TEST(AudioLibraryTest, ConfigurationIsKeptAndPointersAreReadLive) {
  const struct {
    DWORD option;
    DWORD value;
  } values[] = {{BASS_CONFIG_NET_PLAYLIST, 1}, {BASS_CONFIG_NET_PREBUF, 0}, {BASS_CONFIG_BUFFER, 2000}, {BASS_CONFIG_NET_BUFFER, 10000}};
  // BASS_Init is not called in this test: options have to be accepted and read back without a
  // device.
  for (const auto& v : values) {
    EXPECT_TRUE(BASS_SetConfig(v.option, v.value)) << v.option;
    EXPECT_EQ(BASS_GetConfig(v.option), v.value);
  }
  EXPECT_FALSE(BASS_SetConfig(999, 1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
  EXPECT_FALSE(BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 7));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);

  // Static because the library keeps the pointer itself, and it stays registered when this test
  // returns.
  static char agent[100] = "";
  EXPECT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, agent));
  std::strcpy(agent, "Lirano/1.0.14");  // written after registering, as the player does
  EXPECT_STREQ(static_cast<const char*>(BASS_GetConfigPtr(BASS_CONFIG_NET_AGENT)), "Lirano/1.0.14");
  EXPECT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr));
  EXPECT_EQ(BASS_GetConfigPtr(BASS_CONFIG_NET_PROXY), nullptr);
  // A numeric option must not accept a pointer.
  EXPECT_FALSE(BASS_SetConfigPtr(BASS_CONFIG_BUFFER, agent));
}

TEST_F(PlaybackTest, PauseHoldsThePositionAndPlayResumesThere) {
  HSTREAM s = BASS_StreamCreateFile(toneFile("tone.wav", 5, 440, 0.5, 0.5).c_str(), 0, 0, 0);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
  EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  // 35280 bytes, a fifth of a second, so the pause comes well inside the file.
  ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(s, 0) > 176400 / 5; }));
  ASSERT_TRUE(BASS_ChannelPause(s));
  EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_PAUSED));
  QWORD paused = BASS_ChannelGetPosition(s, 0);
  // A channel that ran on would move about 26000 bytes in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(BASS_ChannelGetPosition(s, 0), paused);
  // The zero comes with an error code, which tells "not playing" apart from silence.
  EXPECT_EQ(BASS_ChannelGetLevel(s), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOPLAY);
  EXPECT_FALSE(BASS_ChannelPause(s));

  ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
  ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(s, 0) > paused; }));
  QWORD resumed = BASS_ChannelGetPosition(s, 0);
  // Less than one second of audio past the pause point.
  EXPECT_LT(resumed, paused + 176400);  // went on from there, not from elsewhere

  // Stop keeps the place too; restart goes back to the beginning.
  ASSERT_TRUE(BASS_ChannelStop(s));
  EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  QWORD stopped = BASS_ChannelGetPosition(s, 0);
  EXPECT_GE(stopped, resumed);
  ASSERT_TRUE(BASS_ChannelPlay(s, TRUE));
  EXPECT_LT(BASS_ChannelGetPosition(s, 0), stopped);
  BASS_StreamFree(s);
}

TEST_F(PlaybackTest, LevelsArePeaksOfEachSideOfWhatIsPlaying) {
  const struct {
    // Mirrored cases: if the sides were swapped or mixed, at least one comparison would fail.
    double left, right;
  } cases[] = {{1.0, 0.1}, {0.1, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "/" + std::to_string(c.right));
    HSTREAM s = BASS_StreamCreateFile(toneFile("levels.wav", 3, 1000, c.left, c.right).c_str(), 0, 0, 0);
    ASSERT_NE(s, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(s, 0) > 176400 / 4; }));
    DWORD level = BASS_ChannelGetLevel(s);
    // The low word is the left side, the high word the right, and 32768 is full scale. At 1000 Hz
    // a cycle has 44.1 samples, so some sample lies within about 0.3 % of the crest, inside the
    // tolerance of 330.
    EXPECT_NEAR(static_cast<double>(level & 0xffff), c.left * 32768, 330);
    EXPECT_NEAR(static_cast<double>(level >> 16), c.right * 32768, 330);
    BASS_StreamFree(s);
  }
}

std::atomic<int> ends{0};
std::mutex endThreadMutex;
std::thread::id endThread;
// Stores the thread first and counts second, so once a test has seen the count go up, the thread
// id is already in place.
void onEnd(HSYNC, DWORD, DWORD, void* user) {
  {
    std::lock_guard<std::mutex> lock(endThreadMutex);
    endThread = std::this_thread::get_id();
  }
  ++*static_cast<std::atomic<int>*>(user);
}

TEST_F(PlaybackTest, EndCallbackRunsOnceOnAnEngineThread) {
  HSTREAM s = BASS_StreamCreateFile(toneFile("short.wav", 0.3, 440, 0.5, 0.5).c_str(), 0, 0, 0);
  ASSERT_NE(s, 0u);
  // The counter is shared by the whole file, so it is reset in case the test is run repeatedly.
  ends = 0;
  ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_END, 0, onEnd, &ends), 0u);
  // An unknown sync type is refused. Had it been registered all the same, the count of one below
  // would be wrong.
  EXPECT_EQ(BASS_ChannelSetSync(s, 77, 0, onEnd, &ends), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
  ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
  ASSERT_TRUE(waitFor([&] { return ends.load() > 0; }));
  EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  EXPECT_EQ(BASS_ChannelGetPosition(s, 0), BASS_ChannelGetLength(s, 0));
  // Time for a second, unwanted call to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ends.load(), 1);
  {
    std::lock_guard<std::mutex> lock(endThreadMutex);
    EXPECT_NE(endThread, std::this_thread::get_id());
  }
  // Played again from the start, it ends (and calls back) once more.
  ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
  ASSERT_TRUE(waitFor([&] { return ends.load() == 2; }));
  BASS_StreamFree(s);
}

TEST_F(PlaybackTest, OtherRatesAndChannelCountsPlayToTheirEnd) {
  const struct {
    uint32_t rate;
    uint16_t chans;
  } cases[] = {{48000, 1}, {22050, 2}, {44100, 6}, {96000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz x " + std::to_string(c.chans));
    // Half a second: rate / 2 frames, for example 24000 frames or 48000 bytes for 48 kHz mono.
    std::string pcm = sinePcm16(c.rate, c.chans, c.rate / 2, 500, 0.4);
    auto path = dir.write("odd.wav", wavHeader(c.rate, c.chans, 16, pcm.size()) + pcm);
    HSTREAM s = BASS_StreamCreateFile(path.c_str(), 0, 0, 0);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    // A counter for each case, since it must start at zero. The stream is freed before it goes out
    // of scope.
    std::atomic<int> ended{0};
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_END, 0, onEnd, &ended), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(s, 0) > pcm.size() / 4; }));
    DWORD level = BASS_ChannelGetLevel(s);
    EXPECT_NEAR(static_cast<double>(level & 0xffff), 0.4 * 32768, 400);
    if (c.chans == 1) {
      EXPECT_EQ(level >> 16, level & 0xffff);  // mono shows on both sides
    }
    ASSERT_TRUE(waitFor([&] { return ended.load() == 1; }));
    // The position counts bytes of the source format, so it ends at the file's data size whatever
    // rate and channel count the device mixes in.
    EXPECT_EQ(BASS_ChannelGetPosition(s, 0), pcm.size());
    BASS_StreamFree(s);
  }
}

TEST_F(PlaybackTest, SeveralChannelsPlayTogetherAndFreeingOneLeavesTheOthers) {
  HSTREAM a = BASS_StreamCreateFile(toneFile("a.wav", 4, 440, 0.3, 0.3).c_str(), 0, 0, 0);
  // Opened as float, so a frame takes 8 bytes instead of 4.
  HSTREAM b = BASS_StreamCreateFile(toneFile("b.wav", 4, 660, 0.3, 0.3).c_str(), 0, 0, BASS_SAMPLE_FLOAT);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(a, FALSE));
  ASSERT_TRUE(BASS_ChannelPlay(b, FALSE));
  // Both thresholds are a tenth of a second: 17640 bytes at 4 per frame, 35280 at 8.
  ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(a, 0) > 17640 && BASS_ChannelGetPosition(b, 0) > 35280; }));
  ASSERT_TRUE(BASS_StreamFree(a));
  QWORD bNow = BASS_ChannelGetPosition(b, 0);
  // Having a valid handle is not enough: the remaining channel has to keep moving after the other
  // one is gone.
  ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(b, 0) > bNow; }));
  EXPECT_EQ(BASS_ChannelIsActive(b), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  // seeking a playing channel moves it at once
  ASSERT_TRUE(BASS_ChannelSetPosition(b, BASS_ChannelSeconds2Bytes(b, 3.0), 0));
  EXPECT_GE(BASS_ChannelGetPosition(b, 0), BASS_ChannelSeconds2Bytes(b, 3.0));
  // The channel plays on between the calls, so the position may run past 3.0 s; half a second is
  // allowed for that.
  EXPECT_LT(BASS_ChannelGetPosition(b, 0), BASS_ChannelSeconds2Bytes(b, 3.5));
}

}  // namespace
