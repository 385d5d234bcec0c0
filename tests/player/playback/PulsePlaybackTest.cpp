// Through the sound server: the output device is chosen by the mixer device's name, an MP3 plays on it,
// and the master volume found at start is put back at close.
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include "platform/audio/bass.h"
#include "platform/mixer/AudioMixer.h"
#include "tests/player/PlayerFixture.h"
#include "TestEnvironment.h"

namespace {

// These tests let the fixture use the sound server, so they need two named outputs and real
// volumes. A device is known by its place in the mixer's name list, and that number is written to
// the ninth line of Settings.ini before the form starts, since the form reads it only then. One
// test plays on the chosen device and compares the master volume from before the start with that
// after closing. The other picks a different device and checks that the player closes and starts a
// program in its place.
class PulsePlayback : public playertest::PlayerTest {
 protected:
  bool useSoundServer() const override { return true; }
};

TEST_F(PulsePlayback, PlaysAnMp3OnTheDeviceNamedInTheSettings) {
  REQUIRE_PULSEAUDIO();
  const auto names = platform::mixer::deviceNames();
  const auto second = std::find(names.begin(), names.end(), std::string("Lirano-Second-Output"));
  ASSERT_NE(second, names.end());
  const int mixerId = static_cast<int>(second - names.begin());
  platform::mixer::LineVolume before;
  // The volume is read before the form exists, because the player changes it while running.
  ASSERT_TRUE(platform::mixer::readMaster(mixerId, before));

  const QString wav = wave("m/tone.wav", 3);
  const QString mp3 = app() + "m/tone.mp3";
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", "-b", "128", wav, mp3}), 0);
  // Without the source the MP3 is the only playable file in the folder.
  QFile::remove(wav);
  // Nine lines: line 2 is no number, so the slider starts from the master volume; line 9 names the device.
  write("Settings.ini", "/rec\r\nx\r\n\r\n\r\n1\r\n0\r\n0^4^\r\n\r\n" + std::to_string(mixerId) + "\r\n");

  TFormMyLirano& f = start();
  EXPECT_EQ(f.cb_audioMixer->currentText(), "Lirano-Second-Output");
  BASS_DEVICEINFO info{};
  ASSERT_TRUE(BASS_GetDeviceInfo(BASS_GetDevice(), &info));
  EXPECT_STREQ(info.name, "Lirano-Second-Output");
  // The slider has one value for both channels, so it starts from their mean.
  EXPECT_EQ(f.TrackBar1->value(), TFormMyLirano::SliderForVolume((before.left + before.right) / 2));

  dialogs->openAnswers.push_back({mp3});
  f.ButtonOpenClick();
  EXPECT_EQ(f.Caption(), "Play tone.mp3");
  EXPECT_EQ(f.PB1->Tag, 3);
  // 88200 bytes are half a second of 16-bit stereo sound at 44100 Hz, which shows that the device
  // really takes data and not just that the file was opened.
  EXPECT_TRUE(QTest::qWaitFor([&] { return BASS_ChannelGetPosition(f.state().FileStream, BASS_POS_BYTE) > 44100 * 2; }, 10000));
  // The bar is moved by the timer, so the wait has to keep the event loop running.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.PB1->value() > 0; }, 10000));
  // Closing puts the volume back and writes the settings, so both are checked only after it.
  closeForm();

  platform::mixer::LineVolume after;
  ASSERT_TRUE(platform::mixer::readMaster(mixerId, after));
  EXPECT_NEAR(after.left, before.left, 2);
  EXPECT_EQ(settingsLines().value(8), QString::number(mixerId));
}

TEST_F(PulsePlayback, ChoosingAnotherDeviceRestartsThePlayerOnIt) {
  REQUIRE_PULSEAUDIO();
  const auto names = platform::mixer::deviceNames();
  const auto second = std::find(names.begin(), names.end(), std::string("Lirano-Second-Output"));
  ASSERT_NE(second, names.end());
  const int other = static_cast<int>(second - names.begin());
  // The program the player starts again: here a script that notes how it was started.
  const QString started = app() + "started.txt";
  restartProgram = write("restart.sh", "#!/bin/sh\necho \"$@\" > '" + started.toStdString() + "'\n");
  // The file is written without the right to execute, and it could not be started as a program
  // without it.
  QFile::setPermissions(restartProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The saved device must differ from the one chosen later, or there would be no change to restart
  // for: 1 if the other is 0, else 0.
  write("Settings.ini", "/rec\r\n40\r\n\r\n\r\n1\r\n0\r\n0^4^\r\n\r\n" + std::to_string(other == 0 ? 1 : 0) + "\r\n");

  TFormMyLirano& f = start();
  f.show();
  f.Image1ContextPopup();
  f.cb_audioMixer->setCurrentIndex(other);
  QTest::mouseClick(f.BordOk, Qt::LeftButton);
  // The shell creates the file before echo writes to it, so existence alone could be seen too
  // early; the size is checked as well.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started) && QFileInfo(started).size() > 0; }, 10000));
  QFile notes(started);
  ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
  // The new player is told the process number of the old one, here the test's own.
  EXPECT_EQ(QString::fromUtf8(notes.readAll()).trimmed(), QString("--restart-after %1").arg(::getpid()));
  EXPECT_TRUE(f.state().Closing) << "the player closed itself first";
  form.reset();
  EXPECT_EQ(settingsLines().value(8), QString::number(other)) << "the new player starts on the chosen device";
}

}  // namespace
