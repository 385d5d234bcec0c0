// Start-up and shutdown of the form: the settings file written and read back, the first mode, the
// plug-ins behind the open dialog's filter, and the hand-over of a file from a second start.
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include "TestEnvironment.h"
#include "platform/audio/bass.h"
#include "platform/desktop/X11Desktop.h"
#include "player/shell/MyUtils.h"
#include "player/shell/SettingsFile.h"
#include "tests/player/PlayerFixture.h"

namespace {

using playertest::PlayerTest;

TEST_F(PlayerTest, FirstStartCreatesFoldersEntersAudioFilesAndWritesACompleteSettingsFile) {
  TFormMyLirano& f = start();
  EXPECT_TRUE(QFileInfo(app() + "RLists").isDir());
  EXPECT_EQ(f.state().CurrentMode, 0);
  EXPECT_EQ(f.Caption(), "Lirano Mode ->  Audio Files");
  EXPECT_EQ(f.state().AppDir, app());
  EXPECT_TRUE(f.state().Stopped);
  EXPECT_EQ(f.Label22->caption(), "No Radio List");
  // The list has 91 entries even though no radio list was loaded.
  EXPECT_EQ(f.state().RadioList.size(), 91);
  EXPECT_EQ(f.state().IrCommands.size(), 120);
  closeForm();

  // The file is read after the form has closed, because closing writes it. Index i is line i + 1,
  // so lines[9] is the mode order.
  const QStringList lines = settingsLines();
  ASSERT_EQ(lines.size(), 21);
  EXPECT_EQ(lines[0], app() + "Record");
  EXPECT_EQ(lines[2], app() + "RLists/Lirano.rls");
  EXPECT_EQ(lines[4], "1");
  EXPECT_EQ(lines[5], "0");
  EXPECT_EQ(lines[6], "0^4^");
  EXPECT_EQ(lines[9], "012");
  EXPECT_EQ(lines[10], "0^0^0^0^0^");
  EXPECT_EQ(lines[11], "15^15^15^15^15^15^15^");
  EXPECT_EQ(lines[12], app() + "Record^0^4^");
  EXPECT_EQ(lines[13], "^^^^0^0^");
  EXPECT_EQ(lines[14], "0^^^");
  for (int i = 15; i < 21; ++i) EXPECT_EQ(lines[i], "0");
}

TEST_F(PlayerTest, EveryLineOfTheSettingsFileSurvivesAStartAndClose) {
  const std::string app = appDir.str() + "/";
  const std::string original =
      "/music/rec\r\n0\r\n/lists/my.rls\r\nsr0 DVD-RW\r\n0\r\n1\r\n2^5^\r\n/sf/a.sf2^^/sf/b.sf2^\r\n0\r\n201\r\n"
      "0^1^0^0^0^\r\n0^5^10^15^20^25^30^\r\n/music/rip^3^6^\r\nproxy.lan^3128^joe^^1^2^\r\n1^/dev/ttyS0^on^\r\n"
      "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  // Where it matters the text holds values other than the defaults, such as 201 for the mode order
  // and 2^5^ for recording, so a line that fell back to its default would show in the comparison
  // at the end.
  write("Settings.ini", original);
  TFormMyLirano& f = start();
  EXPECT_EQ(f.state().CurrentMode, 2) << "201 makes Net Radio the first mode";
  EXPECT_EQ(f.p_settings->Tag, 201);
  EXPECT_FALSE(f.CheckBoxFullDir->isChecked());
  EXPECT_TRUE(f.ChBoxRep->isChecked());
  EXPECT_TRUE(f.cbox_en32->isChecked());
  EXPECT_EQ(f.EqSliders[6]->value(), 30);
  // The label shows the distance from the middle position with its sign turned round: 15 - 30 =
  // -15.
  EXPECT_EQ(f.EqLabels[6]->caption(), "-15");
  closeForm();
  const QStringList lines = settingsLines();
  ASSERT_EQ(lines.size(), 21);
  QStringList expected = QString::fromStdString(original).split("\r\n");
  // The text ends with a line break, so the split leaves an empty piece after the 21 lines.
  expected.removeLast();
  EXPECT_EQ(lines, expected);
}

TEST_F(PlayerTest, TheProxyPasswordIsStoredProtectedAndAnOldPlainOneStillReads) {
  write("Settings.ini", "a\r\n10\r\nb\r\n\r\n1\r\n0\r\n0^4^\r\n\r\n0\r\n012\r\n0^0^0^0^0^\r\n\r\n^0^4^\r\n"
                        "proxy^8080^joe^old secret^0^0^\r\n");
  TFormMyLirano& f = start();
  EXPECT_EQ(f.state().ProxyPassword, "old secret");
  closeForm();
  const QString stored = settingsLines().value(13);
  EXPECT_FALSE(stored.contains("old secret"));
  EXPECT_TRUE(stored.startsWith("proxy^8080^joe^lirano-dp1:")) << stored.toStdString();
  // The second start reads what the first one wrote, so it covers the way back from the protected
  // form.
  TFormMyLirano& again = start();
  EXPECT_EQ(again.state().ProxyPassword, "old secret");
}

TEST_F(PlayerTest, APasswordAnotherUsersKeyProtectedIsKeptAsStored) {
  // Protected with a key this player does not have (the folder came from another user's account).
  const QString otherKey = app() + "other/user.key";
  SettingsValues theirs = settings_file::defaults(app());
  theirs.proxyPassword = "their secret";
  const QString protectedText = MyUtils::GetField(settings_file::lines(theirs, otherKey).value(13), 4, 1);
  ASSERT_TRUE(protectedText.startsWith("lirano-dp1:"));
  write("Settings.ini", "a\r\n10\r\nb\r\n\r\n1\r\n0\r\n0^4^\r\n\r\n0\r\n012\r\n0^0^0^0^0^\r\n\r\n^0^4^\r\n"
                        "proxy^8080^joe^" + protectedText.toStdString() + "^0^0^\r\n");
  TFormMyLirano& f = start();
  EXPECT_EQ(f.state().ProxyPassword, "") << "not the protected text taken for the password";
  closeForm();
  // The password cannot be read here, but closing must not replace it with an empty one, or its
  // owner would lose it.
  EXPECT_EQ(settingsLines().value(13), "proxy^8080^joe^" + protectedText + "^0^0^") << "kept as stored";
  // A new password typed by this user replaces it.
  TFormMyLirano& again = start();
  // The new password takes the user's route: open the popup, fill in the field, confirm, and let
  // the close write the file.
  again.Image1ContextPopup();
  again.edt_proxypass->setText("mine");
  again.BordOkClick();
  closeForm();
  const QString stored = MyUtils::GetField(settingsLines().value(13), 4, 1);
  EXPECT_NE(stored, protectedText);
  TFormMyLirano& third = start();
  EXPECT_EQ(third.state().ProxyPassword, "mine");
}

TEST_F(PlayerTest, ShortGarbledOrBinarySettingsGiveDefaultsNotACrash) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The binary case passes its length of 11 explicitly, because a plain literal would end at the
  // first zero byte. In the garbled case the equalizer line is 15 characters long, so it is
  // applied, but none of its fields is a number.
  const Case cases[] = {
      {"three lines", "/rec\r\n30\r\n"},
      {"garbled numbers", "x\r\nloud\r\ny\r\n\r\nmaybe\r\n\r\na^b^\r\n\r\nnine\r\n1234\r\nyes^\r\nfifteen^^^^^^^^\r\n"},
      {"binary", std::string("\x00\xff\xfe\x01\r\n\x80\x81\n\x00\x00", 11) + std::string(5000, '\xC3')},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round overwrites the complete file that the previous close left behind.
    write("Settings.ini", c.content);
    TFormMyLirano& f = start();
    EXPECT_EQ(f.state().CurrentMode, 0);
    // Only the range is checked, as the volume differs between the cases: one file gives 30, and a
    // file without a usable number leaves it to the mixer.
    EXPECT_GE(f.TrackBar1->value(), 0);
    EXPECT_LE(f.TrackBar1->value(), 60);
    for (TTrackBar* slider : f.EqSliders) EXPECT_EQ(slider->value(), 15);
    closeForm();
    // However little was read, the close writes a full file again.
    EXPECT_EQ(settingsLines().size(), 21);
  }
}

TEST_F(PlayerTest, PlugInsThatAreNotPlugInsAreSkippedAndRealOnesAddTheirFormats) {
  write("Plug-ins/bassjunk.so", "this is not a shared object");
  write("Plug-ins/notbass.so", "neither is this");
  TFormMyLirano& f = start();
  // Both junk files are passed over, whether or not their name begins with "bass", so just the
  // built-in formats remain.
  EXPECT_EQ(f.state().AudioExtensions, "*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif;");
  EXPECT_EQ(f.state().OpenDialogFilter,
            "All Audio Files|*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif;*.cue|CUE Files (*.cue)|*.cue|"
            "BASS built-in|*.mp3;*.mp2;*.mp1;*.ogg;*.wav*;*.aif");
  closeForm();

  const QString shipped = QString(LIRANO_APP_DIR) + "/Plug-ins/bassffmpeg.so";
  if (!QFileInfo::exists(shipped)) GTEST_SKIP() << "the FFmpeg plug-in is not built";
  // The plug-in is copied in before the second start, because the folder is read while the player
  // starts.
  QFile::copy(shipped, app() + "Plug-ins/bassffmpeg.so");
  TFormMyLirano& withPlugin = start();
  EXPECT_TRUE(withPlugin.state().AudioExtensions.contains("*.flac"));
  EXPECT_TRUE(withPlugin.state().OpenDialogFilter.contains("*.flac"));
  // The plug-in's formats are added after the built-in ones, whose order does not change.
  EXPECT_TRUE(withPlugin.state().AudioExtensions.startsWith("*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif;*."));
}

TEST_F(PlayerTest, AnOldRadioListIsMovedIntoTheListsFolder) {
  write("Lirano.ini", "Station One\r\nhttp://radio.invalid/one\r\n");
  // A list already stands where the old one is to go. The old file has to win, so the first entry
  // below is "Station One".
  write("RLists/Lirano.rls", "an older list\r\n");
  TFormMyLirano& f = start();
  EXPECT_FALSE(QFileInfo::exists(app() + "Lirano.ini"));
  EXPECT_EQ(f.state().RadioListPath, app() + "RLists/Lirano.rls");
  EXPECT_EQ(f.state().RadioList.value(0), "Station One");
  EXPECT_EQ(f.state().RadioList.size(), 91);
}

TEST_F(PlayerTest, ACommandLineFileIsPlayedAtStart) {
  // Only b.wav is passed on, but its whole folder becomes the track list. Tracks count from 0, so
  // b.wav after a.wav is track 1.
  wave("music/a.wav");
  const QString b = wave("music/b.wav");
  TFormMyLirano& f = start({b});
  EXPECT_EQ(f.Caption(), "Play b.wav");
  EXPECT_EQ(f.state().CurrentTrack, 1);
  EXPECT_FALSE(f.state().Stopped);
  EXPECT_NE(f.state().FileStream, 0u);
  EXPECT_FALSE(f.BLockUnlock->isHidden());
  EXPECT_EQ(f.BLockUnlock->caption(), "+");
}

TEST_F(PlayerTest, ACommandLinePathIsTakenAgainstTheFolderThePlayerWasStartedIn) {
  const QString song = wave("music/song.wav");
  const QString here = QDir::currentPath();
  QDir::setCurrent(app() + "music");
  TFormMyLirano& f = start({"song.wav"});
  // The folder is put back right after the start, so the later checks and tests do not run inside
  // the temporary folder.
  QDir::setCurrent(here);
  EXPECT_EQ(f.Caption(), "Play song.wav");
  EXPECT_EQ(f.state().TrackPaths, QStringList{song});
  // The path is tidied as text, so "a/.." disappears without a folder "a" having to exist. A full
  // path passes through unchanged.
  EXPECT_EQ(TFormMyLirano::AbsoluteArguments({"a/../b.wav", "/x/y.mp3"}),
            (QStringList{QDir::cleanPath(QDir::currentPath() + "/b.wav"), "/x/y.mp3"}));
}

TEST_F(PlayerTest, ClosingPutsBackOnlyAKeyboardRepeatRateThePlayerChanged) {
  REQUIRE_X11();
  // The desktop's real rate is kept so that the last line of the test can put it back.
  platform::desktop::RepeatRate original;
  ASSERT_TRUE(platform::desktop::readRepeatRate(original));
  // A rate off the player's 0..31 scale: a quantised write-back would change it.
  const platform::desktop::RepeatRate odd{333, 37};
  ASSERT_TRUE(platform::desktop::writeRepeatRate(odd));
  start();
  closeForm();
  platform::desktop::RepeatRate after;
  ASSERT_TRUE(platform::desktop::readRepeatRate(after));
  EXPECT_EQ(after.delayMs, 333u);
  EXPECT_EQ(after.intervalMs, 37u) << "a rate the player never changed is left alone";

  TFormMyLirano& f = start();
  f.SetKeyboardSpeed(2);
  ASSERT_TRUE(platform::desktop::readRepeatRate(after));
  // Shows that the rate really changed. Without this, finding the old rate after the close would
  // prove nothing.
  EXPECT_NE(after.intervalMs, 37u);
  closeForm();
  ASSERT_TRUE(platform::desktop::readRepeatRate(after));
  EXPECT_EQ(after.delayMs, 333u);
  EXPECT_EQ(after.intervalMs, 37u) << "the rate found at start goes back exactly";
  platform::desktop::writeRepeatRate(original);
}

TEST_F(PlayerTest, AHandedOverPathIsTrimmedAndPlayedOnlyInAudioFilesMode) {
  const QString song = wave("music/song.wav");
  TFormMyLirano& f = start();
  // The path ends at the zero byte, and what follows it must be ignored. Only then are the spaces
  // around it trimmed.
  QByteArray block = ("  " + song + "  ").toUtf8();
  block.append('\0');
  block.append("garbage after the end");
  f.WMCopyData(block);
  EXPECT_EQ(f.Caption(), "Play song.wav");
  EXPECT_EQ(f.state().TrackPaths, QStringList{song});
  // Playback stops before the mode changes, so the empty stream checked at the end can only mean
  // that the second hand-over started nothing.
  f.ButtonStopClick();

  // Net Radio: the hand-over changes nothing.
  f.ButtonCdHdClick(f.Image1);
  // Two clicks lead from Audio Files, mode 0, to Net Radio, mode 2. The assert makes sure of that
  // before the block is sent again.
  f.ButtonCdHdClick(f.Image1);
  ASSERT_EQ(f.state().CurrentMode, 2);
  const QString caption = f.Caption();
  f.WMCopyData(block);
  EXPECT_EQ(f.Caption(), caption);
  EXPECT_EQ(f.state().FileStream, 0u);
}

}  // namespace
