// The track list: filling it from a folder, dropping, adding, Previous and Next, deleting, and the form
// height that follows the list.
#include <QMenu>
#include <QContextMenuEvent>
#include <QScreen>

#include <cmath>

#include "player/playback/TrackListBox.h"
#include "tests/player/PlayerFixture.h"

namespace {

using playertest::PlayerTest;

// The tests build real folders, load them through the dialog, a drop or the add button, and then
// check the visible lines against TrackPaths and CurrentTrack. Those three have to stay in step:
// for plain files the line, the path and the track number share one index, so a sort or a deletion
// must move them together. The fixture answers dialogs from queues, and an empty open-dialog queue
// means that the user cancelled. Most tests give their files short, ordered names so that the
// sorted position of each one is known.
class TrackList : public PlayerTest {
 protected:
  // The answer is queued before the click, because the handler asks for it at once; without it the
  // click would count as cancelled.
  void openThroughDialog(TFormMyLirano& f, const QString& file) {
    dialogs->openAnswers.push_back({file});
    f.ButtonOpenClick();
  }
};

TEST_F(TrackList, FullDirListsThePlayableFilesOfTheFolderSortedAndPlaysTheChosenOne) {
  wave("m/a.MP3");
  const QString b = wave("m/b.mp3");
  write("m/c.txt", "not audio");
  // The Open button lists one folder only, so this playable file in a subfolder must not appear; a
  // dropped folder is the case that goes deeper.
  write("m/sub/d.wav", playertest::waveBytes(0.5));
  TFormMyLirano& f = start();
  openThroughDialog(f, b);
  EXPECT_EQ(listLines(), (QStringList{"a.MP3", "b.mp3"}));
  // The chosen file starts at its place in the sorted list, not at the top.
  EXPECT_EQ(f.state().CurrentTrack, 1);
  EXPECT_EQ(f.ListBox1->currentRow(), 1);
  EXPECT_EQ(f.Caption(), "Play b.mp3");
  EXPECT_EQ(f.state().TrackPaths, (QStringList{app() + "m/a.MP3", b}));
  EXPECT_TRUE(f.ButtonPause->isEnabled());
  EXPECT_FALSE(f.state().Stopped);
}

TEST_F(TrackList, WithoutFullDirOnlyTheChosenFileIsListedWhateverItIs) {
  wave("m/a.wav");
  const QString b = wave("m/b.wav");
  const QString text = write("m/c.txt", "not audio");
  TFormMyLirano& f = start();
  f.CheckBoxFullDir->setChecked(false);
  openThroughDialog(f, b);
  EXPECT_EQ(listLines(), QStringList{"b.wav"});
  // Without Full Dir the extension is not checked, so the text file gets as far as the player,
  // fails there and takes the old list with it.
  openThroughDialog(f, text);
  EXPECT_EQ(f.Caption(), "Unsupported File Format.");
  EXPECT_EQ(f.ListBox1->count(), 0);
  EXPECT_TRUE(f.state().TrackPaths.isEmpty());
  EXPECT_TRUE(f.state().Stopped);
}

TEST_F(TrackList, AFolderWithoutPlayableFilesIsReportedAsUnsupported) {
  const QString text = write("m/readme.txt", "nothing to play");
  // The name qualifies but the content is no sound, so the extension alone is not enough to leave
  // the folder with a playable line.
  write("m/broken.mp3", std::string(3000, 'x'));
  TFormMyLirano& f = start();
  openThroughDialog(f, text);
  EXPECT_EQ(f.Caption(), "Unsupported File Format.");
  EXPECT_EQ(f.ListBox1->count(), 0);
  EXPECT_EQ(f.state().FileStream, 0u);
}

TEST_F(TrackList, CancellingTheOpenDialogChangesNothing) {
  const QString b = wave("m/b.wav");
  TFormMyLirano& f = start();
  openThroughDialog(f, b);
  f.ButtonOpenClick();  // no answer queued: cancelled
  EXPECT_EQ(listLines(), QStringList{"b.wav"});
  EXPECT_EQ(f.Caption(), "Play b.wav");
  ASSERT_FALSE(dialogs->fileRequests.empty());
  EXPECT_EQ(dialogs->fileRequests.back().title, "Open Audio File");
  EXPECT_TRUE(dialogs->fileRequests.back().filter.startsWith("All Audio Files (*.mp3 *.mp2"));
}

TEST_F(TrackList, ADroppedFolderTreeIsScannedThenSortedByFullPath) {
  wave("drop/z.wav", 0.5);
  wave("drop/sub/a.wav", 0.5);
  wave("drop/sub/deeper/b.wav", 0.5);
  write("drop/notes.txt", "x");
  // Folders whose name starts with a dot are left out of the scan.
  wave("drop/.hidden/h.wav", 0.5);
  TFormMyLirano& f = start();
  f.DropFiles({app() + "drop"});
  // Sorting uses the whole path while the lines show just the name: drop/sub/a.wav,
  // drop/sub/deeper/b.wav, drop/z.wav.
  EXPECT_EQ(listLines(), (QStringList{"a.wav", "b.wav", "z.wav"}));
  EXPECT_EQ(f.state().TrackPaths.first(), app() + "drop/sub/a.wav");
  EXPECT_EQ(f.Caption(), "Play z.wav") << "the first item found (a file of the dropped folder itself) starts";
}

TEST_F(TrackList, DroppedCueFilesCountOnlyAlone) {
  const QString song = wave("m/song.wav");
  const QString cue1 = write("m/one.cue", "FILE \"song.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"First\"\nINDEX 01 00:00:00\n");
  const QString cue2 = write("m/two.cue", "FILE \"song.wav\" WAVE\n");
  TFormMyLirano& f = start();
  f.DropFiles({song});
  ASSERT_EQ(listLines(), QStringList{"song.wav"});
  f.ButtonStopClick();
  f.DropFiles({cue1, cue2});
  EXPECT_EQ(listLines(), QStringList{"song.wav"}) << "two CUE files add nothing";
  f.DropFiles({cue1});
  // The first line is now the sheet's file line and no longer the song dropped before; a single
  // sheet replaces the list.
  EXPECT_EQ(listLines(), (QStringList{"song.wav", "   01. First"}));
  EXPECT_EQ(f.Caption(), "Play 01. First");
}

TEST_F(TrackList, DropsAreRefusedOutsideAudioFilesMode) {
  const QString song = wave("m/song.wav");
  TFormMyLirano& f = start();
  f.ButtonCdHdClick(f.Image1);  // Audio CD
  EXPECT_FALSE(f.ListBox1->acceptsDroppedFiles());
  // The list refuses the drop by itself, and the form's handler, called here directly, has to
  // refuse it too.
  f.DropFiles({song});
  EXPECT_EQ(f.ListBox1->count(), 0);
}

TEST_F(TrackList, PreviousAndNextStopAtTheEndsWithoutWrapping) {
  wave("m/a.wav", 2);
  wave("m/b.wav", 2);
  const QString c = wave("m/c.wav", 2);
  TFormMyLirano& f = start();
  f.ChBoxRep->setChecked(true);  // Repeat plays no part in Previous and Next
  openThroughDialog(f, c);
  ASSERT_EQ(f.state().CurrentTrack, 2);
  const HSTREAM before = f.state().FileStream;
  f.ButtonNextClick();
  EXPECT_EQ(f.state().CurrentTrack, 2);
  EXPECT_EQ(f.Caption(), "Play c.wav");
  // Next on the last line opens the file anew, so the handle changes although the track number
  // stays 2.
  EXPECT_NE(f.state().FileStream, before) << "the last track starts again from its beginning";
  // 176400 bytes are one second of 16-bit stereo sound at 44100 Hz, so the new stream has barely
  // begun.
  EXPECT_EQ(BASS_ChannelGetPosition(f.state().FileStream, BASS_POS_BYTE) < 44100 * 4, true);
  // Three presses from track 2 go to 1, to 0 and then stay at 0.
  f.ButtonPrevClick();
  f.ButtonPrevClick();
  f.ButtonPrevClick();
  EXPECT_EQ(f.state().CurrentTrack, 0);
  EXPECT_EQ(f.Caption(), "Play a.wav");
  EXPECT_TRUE(f.ButtonStop->isEnabled());
  EXPECT_FALSE(f.state().Paused);
}

TEST_F(TrackList, DeletingALineAboveThePlayingOneKeepsTheSameTrackPlaying) {
  wave("m/a.wav", 3);
  wave("m/b.wav", 3);
  const QString c = wave("m/c.wav", 3);
  wave("m/d.wav", 3);
  TFormMyLirano& f = start();
  openThroughDialog(f, c);
  // A line is 16 pixels high, so row n is hit at n * 16 plus a few pixels. The pop-up stores that
  // row in ContextIndex, which the delete handler reads afterwards.
  f.ListBox1ContextPopup(QPoint(5, 0 * 16 + 3));
  f.PM1->hide();
  EXPECT_EQ(f.state().ContextIndex, 0);
  // No answer is queued for the question, and the line is deleted, so the test dialogs answer Yes
  // unless told otherwise.
  f.DeletetrackfromlistClick();
  ASSERT_FALSE(dialogs->messages.empty());
  EXPECT_EQ(dialogs->lastMessage(), "Do you really want to delete \"a.wav\"?");
  EXPECT_EQ(listLines(), (QStringList{"b.wav", "c.wav", "d.wav"}));
  // The playing file moved from row 2 to row 1. Had the number stayed at 2, the end of the track
  // would lead past d.wav instead of to it.
  EXPECT_EQ(f.state().CurrentTrack, 1);
  EXPECT_EQ(f.state().TrackPaths[f.state().CurrentTrack], c);
  EXPECT_EQ(f.ListBox1->currentRow(), 1);

  // Below the playing line: nothing else changes.
  f.ListBox1ContextPopup(QPoint(5, 2 * 16 + 3));
  f.PM1->hide();
  f.DeletetrackfromlistClick();
  EXPECT_EQ(listLines(), (QStringList{"b.wav", "c.wav"}));
  EXPECT_EQ(f.state().CurrentTrack, 1);

  // The playing line itself is refused; answering No keeps a line.
  f.ListBox1ContextPopup(QPoint(5, 1 * 16 + 3));
  f.PM1->hide();
  f.DeletetrackfromlistClick();
  EXPECT_EQ(dialogs->lastMessage(), "Can`t DELETE current track!");
  f.ListBox1ContextPopup(QPoint(5, 3));
  f.PM1->hide();
  // Row 0 is not playing, so the question is asked this time and No has to be queued for it.
  dialogs->messageAnswers.push_back(platform::dialogs::MessageResult::No);
  f.DeletetrackfromlistClick();
  EXPECT_EQ(listLines(), (QStringList{"b.wav", "c.wav"}));
}

TEST_F(TrackList, TheContextMenuOpensOnlyOnAnExistingLine) {
  const QString a = wave("m/a.wav");
  TFormMyLirano& f = start();
  openThroughDialog(f, a);
  // The point at 80 pixels lies far below the single line, and the row stored for it is not a
  // valid index. The menu must stay closed, or its actions would work on a line that does not
  // exist.
  f.ListBox1ContextPopup(QPoint(5, 5 * 16));
  EXPECT_GE(f.state().ContextIndex, f.ListBox1->count());
  EXPECT_FALSE(f.PM1->isVisible());
  f.ListBox1ContextPopup(QPoint(5, 4));
  EXPECT_TRUE(f.PM1->isVisible());
  f.PM1->hide();
}

TEST_F(TrackList, TheAddButtonAppendsSortedFilesAndRefusesCueSheets) {
  const QString z = wave("m/z.wav");
  const QString a = wave("m/A.wav");
  const QString cue = write("m/x.cue", "FILE \"z.wav\" WAVE\n");
  TFormMyLirano& f = start();
  // The sheet stands between the two songs to show that it alone is refused while the files around
  // it are still added.
  dialogs->openAnswers.push_back({z, cue, a});
  f.BLockUnlockClick();
  EXPECT_EQ(dialogs->lastMessage(), "Can`t ADD CUE list to music files!");
  EXPECT_TRUE(dialogs->fileRequests.back().multiple);
  EXPECT_EQ(listLines(), (QStringList{"A.wav", "z.wav"}));
  EXPECT_EQ(f.state().TrackPaths, (QStringList{a, z}));
  // Adding to an empty list selects its first line, so Play has something to start.
  EXPECT_EQ(f.ListBox1->currentRow(), 0);
  EXPECT_TRUE(f.ButtonPlay->isEnabled());
  EXPECT_TRUE(f.state().Stopped) << "adding starts nothing";
  f.BLockUnlockClick();  // cancelled
  EXPECT_EQ(f.ListBox1->count(), 2);

  // With a CUE sheet loaded nothing can be added or deleted.
  f.DropFiles({write("m/one.cue", "FILE \"z.wav\" WAVE\nTITLE \"T\"\nINDEX 01 00:00:00\n")});
  // The sheet text in the state is what blocks both actions below, so it has to be there before
  // they are tried.
  ASSERT_FALSE(f.state().CueSheet.isEmpty());
  f.BLockUnlockClick();
  EXPECT_EQ(dialogs->lastMessage(), "Can`t ADD track to CUE list!");
  // The row is set directly in place of a right click, and it names the track line below the file
  // line.
  f.state().ContextIndex = 1;
  f.DeletetrackfromlistClick();
  EXPECT_EQ(dialogs->lastMessage(), "Can`t DELETE track from CUE list!");
}

TEST_F(TrackList, TheFormHeightFollowsTheListWithinTheScreen) {
  // Numbers from 100 to 129 all have three digits, so sorting them as text keeps them in numeric
  // order.
  for (int i = 0; i < 30; ++i) wave("m/" + std::to_string(100 + i) + ".wav", 0.2);
  TFormMyLirano& f = start();
  openThroughDialog(f, app() + "m/100.wav");
  ASSERT_EQ(f.ListBox1->count(), 30);
  const int frame = f.state().FrameHeight;
  int expected = 548 + frame + 189;
  const int screenHeight = f.screen()->geometry().height();
  // The form may not reach into the last 30 pixels of the screen. The limit depends on where the
  // form stands, so the expected height is worked out from its actual position.
  if (f.y() + expected > screenHeight - 30) expected = screenHeight - f.y() - 30;
  EXPECT_EQ(f.FormHeight(), expected);

  f.ButtonStopClick();
  // With Full Dir off the same file gives a list of one line, and the form has to shrink again.
  f.CheckBoxFullDir->setChecked(false);
  openThroughDialog(f, app() + "m/100.wav");
  EXPECT_EQ(f.FormHeight(), frame + 382) << "a short list keeps the layout height";
}

TEST_F(TrackList, ARightClickPicksTheLineUnderThePointerOfAScrolledList) {
  for (int i = 0; i < 40; ++i) wave("m/" + std::to_string(100 + i) + ".wav", 0.2);
  TFormMyLirano& f = start();
  openThroughDialog(f, app() + "m/100.wav");
  f.ButtonStopClick();
  // The form is made low enough that 40 lines cannot fit, so that there is something to scroll.
  f.resize(f.width(), 420);
  f.ListBox1->scrollToBottom();
  QWidget* viewport = f.ListBox1->viewport();
  // The point lies in the fourth visible line, which would be row 3 in a list that is not
  // scrolled.
  const QPoint inside(20, TrackListBox::kItemHeight * 3 + 5);
  const int expected = f.ListBox1->indexAt(inside).row();
  ASSERT_GT(expected, 3) << "the list is scrolled";
  QContextMenuEvent click(QContextMenuEvent::Mouse, inside, viewport->mapToGlobal(inside));
  // The event goes through the viewport, so the path from pointer position to row is tested as
  // well, which a direct call of the handler would skip.
  QApplication::sendEvent(viewport, &click);
  EXPECT_EQ(f.state().ContextIndex, expected);
  EXPECT_TRUE(f.PM1->isVisible());
  f.PM1->hide();
}

}  // namespace
