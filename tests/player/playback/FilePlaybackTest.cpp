// Playing files in Audio Files mode on the real engine (no sound device): Play, Pause, Stop, the
// double click, the length scale, and what the 200 ms tick does at the end of a track and of the list.
#include "platform/audio/bass.h"
#include "player/playback/TrackListBox.h"
#include "tests/player/PlayerFixture.h"

namespace {

using playertest::PlayerTest;

class FilePlayback : public PlayerTest {
 protected:
  TFormMyLirano& openFile(const QString& file) {
    TFormMyLirano& f = form ? *form : start();
    dialogs->openAnswers.push_back({file});
    f.ButtonOpenClick();
    return f;
  }
  // Waits for the player to reach a caption by itself (the timer's work); false when it never does.
  bool waitForCaption(const QString& caption, int ms = 20000) {
    return QTest::qWaitFor([&] { return form->Caption() == caption; }, ms);
  }
};

TEST_F(FilePlayback, PausePlayAndStopChangeCaptionStateAndButtons) {
  wave("m/a.wav", 5);
  TFormMyLirano& f = openFile(wave("m/b.wav", 5));
  EXPECT_TRUE(f.Timer1->isActive());
  EXPECT_EQ(BASS_ChannelIsActive(f.state().FileStream), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  f.ButtonPauseClick();
  EXPECT_EQ(f.Caption(), "Pause b.wav");
  EXPECT_TRUE(f.state().Paused);
  EXPECT_EQ(BASS_ChannelIsActive(f.state().FileStream), static_cast<DWORD>(BASS_ACTIVE_PAUSED));
  f.ButtonPauseClick();
  EXPECT_EQ(f.Caption(), "Play b.wav");
  EXPECT_FALSE(f.state().Paused);
  f.ButtonPauseClick();
  f.ButtonPlayClick();  // resumes in place
  EXPECT_EQ(f.Caption(), "Play b.wav");
  EXPECT_EQ(BASS_ChannelIsActive(f.state().FileStream), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  f.ButtonStopClick();
  EXPECT_EQ(f.Caption(), "AF - Stop b.wav");
  EXPECT_EQ(f.state().FileStream, 0u);
  EXPECT_TRUE(f.state().Stopped);
  EXPECT_FALSE(f.Timer1->isActive());
  EXPECT_FALSE(f.ButtonPause->isEnabled());
  EXPECT_FALSE(f.ButtonStop->isEnabled());
  EXPECT_FALSE(f.PB1->isEnabled());
  EXPECT_EQ(f.Label1->caption(), "00   00:00");
  EXPECT_EQ(f.Label9->caption(), "00:00");
}

TEST_F(FilePlayback, PlayWithoutSelectionStartsTheFirstLineAndDoubleClickRestarts) {
  wave("m/a.wav", 5);
  TFormMyLirano& f = openFile(wave("m/b.wav", 5));
  f.ButtonStopClick();
  f.ListBox1->setCurrentRow(-1);
  f.ButtonPlayClick();
  EXPECT_EQ(f.ListBox1->currentRow(), 0);
  EXPECT_EQ(f.Caption(), "Play a.wav");
  EXPECT_FALSE(f.state().Stopped);
  f.ButtonPauseClick();
  f.ListBox1->setCurrentRow(1);
  f.ListBox1DblClick();
  EXPECT_EQ(f.Caption(), "Play b.wav");
  EXPECT_FALSE(f.state().Paused);
  EXPECT_EQ(f.state().CurrentTrack, 1);
}

TEST_F(FilePlayback, TheLengthIsRoundedToEvenAndNeverZero) {
  struct Case {
    double seconds;
    int tag;
    int rulerLength;  // a length that rounds to 0 is written into the ruler before it becomes 1
  };
  for (const Case& c : {Case{2.5, 2, 2}, Case{3.5, 4, 4}, Case{7.0, 7, 7}, Case{0.2, 1, 0}}) {
    SCOPED_TRACE(c.seconds);
    TFormMyLirano& f = openFile(wave("m/len" + std::to_string(static_cast<int>(c.seconds * 10)) + ".wav", c.seconds));
    f.CheckBoxFullDir->setChecked(false);
    EXPECT_EQ(f.PB1->Tag, c.tag);
    EXPECT_EQ(f.Label9->caption(), TFormMyLirano::TimeRuler(c.rulerLength));
    f.ButtonStopClick();
  }
}

TEST_F(FilePlayback, TheTickAdvancesToTheNextFileAndStopsAtTheEndOfTheList) {
  const QString a = wave("m/a.wav", 0.4);
  wave("m/b.wav", 0.4);
  TFormMyLirano& f = openFile(a);
  ASSERT_EQ(f.Caption(), "Play a.wav");
  EXPECT_TRUE(waitForCaption("Play b.wav"));
  EXPECT_EQ(f.ListBox1->currentRow(), 1);
  EXPECT_TRUE(waitForCaption("Audio Files - Stopped"));
  EXPECT_EQ(f.state().CurrentTrack, 0);
  EXPECT_EQ(f.ListBox1->currentRow(), 0);
  EXPECT_TRUE(f.state().Stopped);
  EXPECT_EQ(f.state().FileStream, 0u);
  EXPECT_EQ(f.Label1->caption(), "01   00:00");
  EXPECT_FALSE(f.Timer1->isActive());
}

TEST_F(FilePlayback, WithRepeatTheEndOfTheLastTrackStartsLineZero) {
  wave("m/a.wav", 0.4);
  const QString b = wave("m/b.wav", 0.4);
  TFormMyLirano& f = start();
  f.ChBoxRep->setChecked(true);
  openFile(b);
  EXPECT_TRUE(waitForCaption("Play a.wav"));
  EXPECT_EQ(f.state().CurrentTrack, 0);
  EXPECT_FALSE(f.state().Stopped);
}

TEST_F(FilePlayback, ALineThatCannotBePlayedStopsTheListWithAMessage) {
  const QString a = wave("m/a.wav", 0.4);
  TFormMyLirano& f = openFile(a);
  ASSERT_EQ(f.Caption(), "Play a.wav");
  // The next file is gone before its turn: the list stops and the caption says why.
  f.state().TrackPaths << app() + "m/gone.wav";
  f.ListBox1->addItem("gone.wav");
  EXPECT_TRUE(waitForCaption("Unsupported File Format."));
  EXPECT_TRUE(f.state().Stopped);
}

}  // namespace
