// The Audio CD mode of the player on disc images: the drive and track lists, playing, skipping, seeking,
// the end of the disc, the door and its lock, a changed or pulled disc.
#include <QAbstractItemView>
#include <QComboBox>

#include "CdImages.h"
#include "platform/audio/basscd.h"
#include "tests/player/cd/CdPlayerFixture.h"

namespace {

using cdtest::CdPlayerTest;
using testenv::audioTracks;
using testenv::CdImageTrack;

TEST_F(CdPlayerTest, TrackListShowsCdTextPlaceholdersAndDataTracks) {
  std::vector<CdImageTrack> tracks = audioTracks(4, 75 * 65, std::string("Song "));  // 1:05 each
  tracks[1].title.reset();
  tracks[2].data = true;
  tracks[2].sectors = 30;
  tracks[3].sectors = 75 * 2 + 74;  // 2.99 s: seconds are truncated
  image("text", tracks);
  TFormMyLirano& f = startCd();
  EXPECT_EQ(f.CBCDdrives->itemText(drive()), "img0: Disc image - text.cue");
  ASSERT_TRUE(waitForList(4));
  EXPECT_EQ(listLines(), QStringList({"Song 1 (1:05)", "Track 02 (1:05)", "Song 3 (data)", "Song 4 (0:02)"}));
  EXPECT_EQ(f.ListBox1->currentRow(), 0);
  EXPECT_TRUE(f.ButtonPlay->isEnabled());
  EXPECT_TRUE(f.ButtonNext->isEnabled());
  EXPECT_FALSE(f.ButtonStop->isEnabled());
  EXPECT_FALSE(f.ButtonPause->isEnabled());
}

TEST_F(CdPlayerTest, PlayPauseSkipAndSeek) {
  image("long", audioTracks(3, 75 * 20));  // 20 s each
  TFormMyLirano& f = startCd();
  ASSERT_TRUE(waitForList(3));
  QTest::mouseClick(f.ButtonPlay, Qt::LeftButton);
  const HSTREAM stream = cdStream();
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(f.Caption(), "Play Track 01 (0:20)");
  EXPECT_EQ(f.PB1->Tag, 20);
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  EXPECT_FALSE(f.ButtonOpen->isEnabled());

  QTest::mouseClick(f.ButtonPause, Qt::LeftButton);
  EXPECT_EQ(f.Caption(), "Pause Audio CD");
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_PAUSED));
  QTest::mouseClick(f.ButtonPlay, Qt::LeftButton);
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  EXPECT_EQ(cdStream(), stream);

  QTest::mouseClick(f.ButtonNext, Qt::LeftButton);
  EXPECT_EQ(BASS_CD_StreamGetTrack(stream) & 0xFFFF, 1u);
  EXPECT_EQ(f.Caption(), "Play Track 02 (0:20)");
  QTest::mouseClick(f.ButtonNext, Qt::LeftButton);
  QTest::mouseClick(f.ButtonNext, Qt::LeftButton);  // the last line replays, no wrap
  EXPECT_EQ(f.ListBox1->currentRow(), 2);
  EXPECT_EQ(BASS_CD_StreamGetTrack(stream) & 0xFFFF, 2u);
  for (int i = 0; i < 3; ++i) QTest::mouseClick(f.ButtonPrev, Qt::LeftButton);
  EXPECT_EQ(f.state().CurrentTrack, 0);
  EXPECT_EQ(BASS_CD_StreamGetTrack(stream) & 0xFFFF, 0u);

  // A click in the middle of the position bar goes to the middle of the track.
  QTest::mouseClick(f.PB1, Qt::LeftButton, {}, QPoint(f.PB1->width() / 2, 2));
  const double seconds = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, BASS_POS_BYTE));
  EXPECT_GE(seconds, 9.0);
  EXPECT_LT(seconds, 12.0);

  QTest::mouseClick(f.ButtonStop, Qt::LeftButton);
  EXPECT_EQ(cdStream(), 0u);
  EXPECT_EQ(f.Caption(), "ACD - Stop Track 01 (0:20)");
  EXPECT_TRUE(f.ButtonOpen->isEnabled());
}

TEST_F(CdPlayerTest, EndOfTheDiscStopsOrRepeats) {
  image("short", audioTracks(3, 15));  // 0.2 s each
  TFormMyLirano& f = startCd();
  ASSERT_TRUE(waitForList(3));
  f.ListBox1->setCurrentRow(1);
  QTest::mouseClick(f.ButtonPlay, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Caption() == "Stop Audio CD"; }, 20000));
  EXPECT_EQ(cdStream(), 0u);
  EXPECT_EQ(f.state().CurrentTrack, 0);
  EXPECT_EQ(f.ListBox1->currentRow(), 0);
  EXPECT_FALSE(f.ButtonStop->isEnabled());

  QTest::mouseClick(f.ChBoxRep, Qt::LeftButton);
  ASSERT_TRUE(f.ChBoxRep->isChecked());
  f.ListBox1->setCurrentRow(2);
  QTest::mouseClick(f.ButtonPlay, Qt::LeftButton);
  const HSTREAM stream = cdStream();
  // After the last track the disc goes on with the first, on the same stream.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.state().CurrentTrack == 1; }, 20000));
  EXPECT_EQ(cdStream(), stream);
  EXPECT_EQ(f.Caption(), "Play Track 02 (0:00)");
  QTest::mouseClick(f.ButtonStop, Qt::LeftButton);
}

TEST_F(CdPlayerTest, DoorOpensClosesAndLocks) {
  image("door", audioTracks(2));
  TFormMyLirano& f = startCd();
  ASSERT_TRUE(waitForList(2));
  QTest::mouseClick(f.ButtonOpen, Qt::LeftButton);
  EXPECT_EQ(f.ListBox1->count(), 0);
  EXPECT_TRUE(BASS_CD_DoorIsOpen(drive()));
  QTest::qWait(600);  // polls while the tray is open find nothing to list
  EXPECT_EQ(f.ListBox1->count(), 0);
  QTest::mouseClick(f.ButtonOpen, Qt::LeftButton);
  EXPECT_FALSE(BASS_CD_DoorIsOpen(drive()));
  ASSERT_TRUE(waitForList(2));

  QTest::mouseClick(f.BLockUnlock, Qt::LeftButton);
  EXPECT_TRUE(BASS_CD_DoorIsLocked(drive()));
  EXPECT_EQ(f.BLockUnlock->caption(), QString(QChar(0xD0)));
  EXPECT_EQ(f.BLockUnlock->Tag, 1);
  QTest::mouseClick(f.ButtonOpen, Qt::LeftButton);
  EXPECT_FALSE(BASS_CD_DoorIsOpen(drive()));  // a locked door stays shut; the list comes back
  ASSERT_TRUE(waitForList(2));
  QTest::mouseClick(f.BLockUnlock, Qt::LeftButton);
  EXPECT_FALSE(BASS_CD_DoorIsLocked(drive()));
  EXPECT_EQ(f.BLockUnlock->caption(), QString(QChar(0xCF)));

  // Closing the player unlocks a locked door and keeps the drive's line.
  QTest::mouseClick(f.BLockUnlock, Qt::LeftButton);
  const QString line = f.CBCDdrives->currentText();
  closeForm();
  EXPECT_FALSE(BASS_CD_DoorIsLocked(drive()));
  EXPECT_EQ(settingsLines().value(3), line);
}

TEST_F(CdPlayerTest, ChangingDrivesReadsTheOtherDisc) {
  image("first", audioTracks(1, 75, std::string("One ")));
  image("second", audioTracks(2, 75, std::string("Two ")));
  TFormMyLirano& f = startCd();
  ASSERT_TRUE(waitForList(1));
  EXPECT_EQ(listLines(), QStringList({"One 1 (0:01)"}));
  // The user opens the drive list and clicks the second drive.
  QTest::mouseClick(f.CBCDdrives, Qt::LeftButton);
  QAbstractItemView* view = f.CBCDdrives->view();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 5000));
  QTest::qWait(QApplication::doubleClickInterval() + 100);  // the popup ignores a click right after it opened
  const QRect second = view->visualRect(view->model()->index(drive() + 1, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(f.state().CdDrive, drive() + 1);
  EXPECT_EQ(listLines(), QStringList({"Two 1 (0:01)", "Two 2 (0:01)"}));
  closeForm();
  // The next start selects the saved drive.
  TFormMyLirano& again = startCd();
  EXPECT_EQ(again.state().CdDrive, drive() + 1);
  ASSERT_TRUE(waitForList(2));
}

TEST_F(CdPlayerTest, PulledDiscStopsPlaybackAndEmptiesTheList) {
  image("pulled", audioTracks(2, 75 * 30));
  TFormMyLirano& f = startCd();
  ASSERT_TRUE(waitForList(2));
  QTest::mouseClick(f.ButtonPlay, Qt::LeftButton);
  ASSERT_NE(cdStream(), 0u);
  ASSERT_TRUE(BASS_CD_Door(drive(), BASS_CD_DOOR_OPEN));  // the drive's own eject button
  ASSERT_TRUE(QTest::qWaitFor([&] { return cdStream() == 0; }, 20000));
  EXPECT_EQ(f.ListBox1->count(), 0);
  EXPECT_EQ(f.Caption(), "Audio CD - Stopped");
  EXPECT_FALSE(f.ButtonStop->isEnabled());
  ASSERT_TRUE(BASS_CD_Door(drive(), BASS_CD_DOOR_CLOSE));
  ASSERT_TRUE(waitForList(2));
}

TEST_F(CdPlayerTest, PlayAndSkipAreRefusedWhileRipping) {
  image("rip", audioTracks(2));
  TFormMyLirano& f = startCd();
  ASSERT_TRUE(waitForList(2));
  f.state().RipStreams[3] = 12345;  // any entry set means a rip is running
  for (TButton* button : {f.ButtonPlay, f.ButtonNext, f.ButtonPrev}) {
    dialogs->messages.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(dialogs->lastMessage().startsWith("First Stop Recording!")) << button->objectName().toStdString();
    EXPECT_EQ(cdStream(), 0u);
  }
  f.state().RipStreams[3] = 0;
}

TEST_F(CdPlayerTest, NoDriveAtAllIsOneLine) {
  BASS_CD_INFO info{};
  if (BASS_CD_GetInfo(0, &info)) GTEST_SKIP() << "this machine has a CD drive";
  write("Settings.ini", "/rec\r\n10\r\n\r\nsr1: Some - Drive\r\n1\r\n0\r\n0^4^\r\n\r\n0\r\n120\r\n");
  TFormMyLirano& f = startCd();
  EXPECT_EQ(f.CBCDdrives->count(), 1);
  EXPECT_EQ(f.CBCDdrives->itemText(0), "No CD drives found");
  QTest::qWait(500);
  EXPECT_EQ(f.ListBox1->count(), 0);
  EXPECT_TRUE(dialogs->messages.empty());
  // The drive chosen before (unplugged now) stays the saved choice.
  closeForm();
  EXPECT_EQ(settingsLines().value(3), "sr1: Some - Drive");
}

}  // namespace
