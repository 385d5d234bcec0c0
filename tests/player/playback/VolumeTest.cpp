// The volume slider on the sound server's mixer: a first start leaves the master where it stands, the
// player's own stream is the first line (52000 while the player runs), every position another program
// sets comes back as itself, the player's own writes are not taken for another program's, and the
// master goes back at close.
#include <cmath>

#include "platform/mixer/AudioMixer.h"
#include "tests/player/PlayerFixture.h"
#include "TestEnvironment.h"

namespace {

using platform::mixer::LineVolume;

int sliderVolume(int position) {
  return position == 0 ? 0 : static_cast<int>(std::trunc(65535.0 * std::exp(-(60 - position) / 8.685)));
}

class Volume : public playertest::PlayerTest {
 protected:
  bool useSoundServer() const override { return true; }
  void SetUp() override {
    PlayerTest::SetUp();
    if (testenv::hasPulseAudio()) platform::mixer::readMaster(0, original_);
  }
  void TearDown() override {
    PlayerTest::TearDown();
    if (testenv::hasPulseAudio()) platform::mixer::writeMaster(0, original_.left, original_.right, original_.mute);
  }
  static int master() {
    LineVolume volume;
    return platform::mixer::readMaster(0, volume) ? (volume.left + volume.right) / 2 : -1;
  }
  LineVolume original_;
};

TEST_F(Volume, AFirstStartLeavesTheMasterWhereItStands) {
  REQUIRE_PULSEAUDIO();
  ASSERT_TRUE(platform::mixer::writeMaster(0, 16000, 16000, false));  // -12.2 dB
  TFormMyLirano& f = start();
  EXPECT_EQ(f.TrackBar1->value(), 48);
  EXPECT_EQ(f.Label16->caption(), "-12 dB");
  EXPECT_NEAR(master(), 16000, 2) << "nothing was written";
  LineVolume stream;
  ASSERT_TRUE(platform::mixer::readOwnStream(stream)) << "the player's stream is this process's";
  EXPECT_NEAR(stream.left, 52000, 2);
  closeForm();
  EXPECT_EQ(settingsLines().value(1), "48");
  EXPECT_NEAR(master(), 16000, 2);
}

TEST_F(Volume, EveryPositionAnotherProgramSetsComesBackAsItself) {
  REQUIRE_PULSEAUDIO();
  write("Settings.ini", "/rec\r\n30\r\n");
  TFormMyLirano& f = start();
  EXPECT_NEAR(master(), sliderVolume(30), 2);
  for (int position = 0; position <= 60; ++position) {
    SCOPED_TRACE(position);
    ASSERT_TRUE(platform::mixer::writeMaster(0, sliderVolume(position), sliderVolume(position), false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.TrackBar1->value() == position; }, 3000));
  }
  ASSERT_TRUE(platform::mixer::writeMaster(0, 6551, 6551, false));
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.TrackBar1->value() == 40; }, 3000));
  EXPECT_EQ(f.Label16->caption(), "-20 dB");
}

TEST_F(Volume, ThePlayersOwnChangesAreNotTakenBack) {
  REQUIRE_PULSEAUDIO();
  ASSERT_TRUE(platform::mixer::writeMaster(0, 65535, 65535, false));
  write("Settings.ini", "/rec\r\n50\r\n");
  TFormMyLirano& f = start();
  f.show();
  // Quick steps down, as a user holding the key: the server's reports of the earlier steps arrive
  // while the slider is already further on, and must not pull it back.
  for (int step = 0; step < 10; ++step) QTest::keyClick(f.ButtonPlay, '-');
  EXPECT_EQ(f.TrackBar1->value(), 40);
  QTest::qWait(400);
  EXPECT_EQ(f.TrackBar1->value(), 40);
  EXPECT_EQ(master(), sliderVolume(40));
  closeForm();
  EXPECT_EQ(master(), 65535) << "the master found at start goes back";
}

}  // namespace
