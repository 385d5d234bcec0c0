// The mixer on the test sound server: its devices by description, and the master volume read and set.
#include <gtest/gtest.h>

#include <pulse/volume.h>

#include "TestEnvironment.h"
#include "platform/mixer/AudioMixer.h"

namespace {

using namespace platform::mixer;

TEST(AudioMixer, ScaleConversionsMeetAtTheEnds) {
  EXPECT_EQ(toClassicVolume(PA_VOLUME_NORM), 65535);
  EXPECT_EQ(toClassicVolume(PA_VOLUME_NORM * 2), 65535) << "boosted volumes are full scale";
  EXPECT_EQ(toClassicVolume(0), 0);
  EXPECT_EQ(toServerVolume(65535), PA_VOLUME_NORM);
  EXPECT_EQ(toServerVolume(-5), 0u);
  for (int v : {0, 1, 655, 20721, 58407, 65535}) EXPECT_NEAR(toClassicVolume(toServerVolume(v)), v, 1);
}

TEST(AudioMixer, DevicesAreTheServersSinksByDescription) {
  REQUIRE_PULSEAUDIO();
  const auto names = deviceNames();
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
  EXPECT_FALSE(readMaster(99, missing));
  EXPECT_FALSE(writeMaster(99, 1, 1, false));
}

TEST(AudioMixer, WithoutAServerThereAreNoDevices) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string keep = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/mixer-test", 1);
  EXPECT_TRUE(deviceNames().empty());
  LineVolume volume;
  EXPECT_FALSE(readMaster(0, volume));
  if (saved) setenv("PULSE_SERVER", keep.c_str(), 1); else unsetenv("PULSE_SERVER");
}

}  // namespace
