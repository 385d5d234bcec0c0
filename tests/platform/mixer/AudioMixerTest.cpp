// The mixer on the test sound server: its devices by description, and the master volume read and set.
#include <gtest/gtest.h>

#include <pulse/volume.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/audio/bass.h"

#include "TestEnvironment.h"
#include "platform/mixer/AudioMixer.h"

namespace {

using namespace platform::mixer;

TEST(AudioMixer, ScaleConversionsMeetAtTheEnds) {
  EXPECT_EQ(toClassicVolume(PA_VOLUME_NORM), 65535);
  // Above normal the result is clamped, because the classic scale has no value past 65535.
  EXPECT_EQ(toClassicVolume(PA_VOLUME_NORM * 2), 65535) << "boosted volumes are full scale";
  EXPECT_EQ(toClassicVolume(0), 0);
  EXPECT_EQ(toServerVolume(65535), PA_VOLUME_NORM);
  EXPECT_EQ(toServerVolume(-5), 0u);
  // 655, 20721 and 58407 are what sliderVolume gives for positions 20, 50 and 59. One unit of
  // rounding is allowed for the way there and back.
  for (int v : {0, 1, 655, 20721, 58407, 65535}) EXPECT_NEAR(toClassicVolume(toServerVolume(v)), v, 1);
}

// The slider's scale: position p sets trunc(65535 e^(-(60-p)/8.685)) and a read amplitude a gives
// trunc(20 log10(a/65535)) + 60.
int sliderVolume(int position) { return static_cast<int>(std::trunc(65535.0 * std::exp(-(60 - position) / 8.685))); }
// Zero is caught first because its logarithm is minus infinity. Truncation goes towards zero, so
// 655, at about -40.005 dB, becomes -40 and gives position 20.
int sliderFor(int amplitude) {
  return amplitude <= 0 ? 0 : static_cast<int>(std::trunc(20 * std::log10(amplitude / 65535.0))) + 60;
}

TEST(AudioMixer, TheClassicValueIsALinearAmplitude) {
  // -20 dB is a tenth of the amplitude: on the server's cubic scale that is about 46.4 % of normal.
  EXPECT_NEAR(pa_sw_volume_to_linear(toServerVolume(6554)), 0.1, 1e-4);
  EXPECT_NEAR(toClassicVolume(pa_sw_volume_from_linear(0.01)), 655, 1);
  for (int position = 1; position <= 60; ++position) {
    SCOPED_TRACE(position);
    // The low end leaves no room for rounding up: position 1 sets 73, about -59.06 dB, which reads
    // back as 1, while 74 would be -58.9 dB and read as 2.
    EXPECT_EQ(sliderFor(toClassicVolume(toServerVolume(sliderVolume(position)))), position);
  }
}

TEST(AudioMixer, EverySliderPositionComesBackFromTheServerAsItself) {
  REQUIRE_PULSEAUDIO();
  LineVolume original;
  ASSERT_TRUE(readMaster(0, original));
  for (int position = 0; position <= 60; ++position) {
    SCOPED_TRACE(position);
    // Position 0 has to be written as a plain 0, since the formula would still give 65 there.
    const int written = position == 0 ? 0 : sliderVolume(position);
    ASSERT_TRUE(writeMaster(0, written, written, false));
    LineVolume read;
    ASSERT_TRUE(readMaster(0, read));
    EXPECT_EQ(sliderFor((read.left + read.right) / 2), position);
  }
  // The master belongs to the whole server, so the level and mute found at the start are put back.
  writeMaster(0, original.left, original.right, original.mute);
}

TEST(AudioMixer, TheOwnStreamIsThisProcesssPlaybackStream) {
  REQUIRE_PULSEAUDIO();
  LineVolume none;
  // Both refusals depend on this process having no playback stream, so they must come before
  // BASS_Init.
  EXPECT_FALSE(readOwnStream(none)) << "no output open yet";
  EXPECT_FALSE(writeOwnStream(52000, 52000, false));
  // Atomic because the wait below only sleeps on this thread, so the count has to be raised from
  // another one.
  std::atomic<int> changes{0};
  ChangeWatcher watcher([&changes] { ++changes; });
  ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr));
  LineVolume masterBefore;
  ASSERT_TRUE(readMaster(0, masterBefore));
  LineVolume stream;
  ASSERT_TRUE(readOwnStream(stream));
  EXPECT_FALSE(stream.volumeDisabled);
  // Different levels left and right would show up swapped or merged channels.
  ASSERT_TRUE(writeOwnStream(52000, 26000, false));
  ASSERT_TRUE(readOwnStream(stream));
  EXPECT_NEAR(stream.left, 52000, 2);
  EXPECT_NEAR(stream.right, 26000, 2);
  LineVolume master;
  ASSERT_TRUE(readMaster(0, master));
  EXPECT_EQ(master.left, masterBefore.left) << "the master is another line";
  // Another program's change of the stream reaches the watcher.
  for (int waited = 0; changes == 0 && waited < 3000; waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The count runs from before BASS_Init, so a change reported at any time since then ends the
  // wait, which gives up after 300 sleeps of 10 ms.
  EXPECT_TRUE(watcher.watching());
  EXPECT_GT(changes.load(), 0);
  BASS_Free();
  EXPECT_FALSE(readOwnStream(stream)) << "the stream ends with the output";
}

TEST(AudioMixer, DevicesAreTheServersSinksByDescription) {
  REQUIRE_PULSEAUDIO();
  const auto names = deviceNames();
  // Only presence is checked, so other sinks and their order don't matter.
  EXPECT_NE(std::find(names.begin(), names.end(), testenv::nullSinkDescription()), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Lirano-Second-Output"), names.end());
}

TEST(AudioMixer, MasterVolumeIsSetAndReadBack) {
  REQUIRE_PULSEAUDIO();
  LineVolume original;
  ASSERT_TRUE(readMaster(0, original));
  EXPECT_FALSE(original.volumeDisabled);
  ASSERT_TRUE(writeMaster(0, 20721, 655, true));
  LineVolume changed;
  ASSERT_TRUE(readMaster(0, changed));
  EXPECT_NEAR(changed.left, 20721, 2);
  EXPECT_NEAR(changed.right, 655, 2);
  EXPECT_TRUE(changed.mute);
  EXPECT_TRUE(writeMaster(0, original.left, original.right, original.mute));
  LineVolume missing;
  // An index past the last device must fail in both directions.
  EXPECT_FALSE(readMaster(99, missing));
  EXPECT_FALSE(writeMaster(99, 1, 1, false));
}

TEST(AudioMixer, WithoutAServerThereAreNoDevices) {
  const char* saved = std::getenv("PULSE_SERVER");
  // Copied because setenv may invalidate the text that getenv returned.
  const std::string keep = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/mixer-test", 1);
  EXPECT_TRUE(deviceNames().empty());
  LineVolume volume;
  EXPECT_FALSE(readMaster(0, volume));
  // A variable that was unset is removed again, not left behind as an empty one.
  if (saved) setenv("PULSE_SERVER", keep.c_str(), 1); else unsetenv("PULSE_SERVER");
}

}  // namespace
