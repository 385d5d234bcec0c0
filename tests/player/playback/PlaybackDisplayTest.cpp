// What the 200 ms tick shows: the level meters' hold and fall, elapsed time and the CUE track that
// follows at the right second, the information text, and seeking on the position bar.
#include "platform/audio/bass.h"
#include "tests/player/PlayerFixture.h"

namespace {

using playertest::PlayerTest;

// The tests put the player into a known moment and then run the timer's work by hand. The meter
// rules are plain arithmetic; the others drop a file, pause the stream, move it to a chosen second
// and call Timer1Timer, after which labels, bar and selection must fit that second. Pausing comes
// first, since a running stream would move on between the seek and the tick.
TEST(LevelMeters, HeldLevelsFallBy1500AndFullScaleShowsOneHundred) {
  struct Case {
    int held, fallen;
  };
  // A level of 1500 or less falls to 0 and never below it.
  for (const Case& c : {Case{1500, 0}, Case{1501, 1}, Case{0, 0}, Case{32768, 31268}}) EXPECT_EQ(TFormMyLirano::FallenLevel(c.held), c.fallen);
  struct Bar {
    int held, position;
  };
  // The values fit a whole-number division by 327: 326 gives 0, 327 gives 1 and 32768 gives 100.
  for (const Bar& b : {Bar{32768, 100}, Bar{326, 0}, Bar{327, 1}, Bar{0, 0}}) EXPECT_EQ(TFormMyLirano::MeterPosition(b.held), b.position);
}

class PlaybackDisplay : public PlayerTest {
 protected:
  // A long file at a low rate keeps the fixture small.
  QString longWave(const std::string& name, double seconds) { return write(name, playertest::waveBytes(seconds, 8000)); }

  // A failed ASSERT leaves only this helper, not the test that called it, so the checks after the
  // call still run.
  void seekPaused(TFormMyLirano& f, double seconds) {
    BASS_ChannelPause(f.state().FileStream);
    ASSERT_TRUE(BASS_ChannelSetPosition(f.state().FileStream, BASS_ChannelSeconds2Bytes(f.state().FileStream, seconds), BASS_POS_BYTE));
  }
};

TEST_F(PlaybackDisplay, ACueTrackOf200SecondsGivesWayToTheNextAtSecond201) {
  longWave("m/long.wav", 205);
  const QString cue = write("m/long.cue", "FILE \"long.wav\" WAVE\nTITLE \"First\"\nINDEX 01 00:00:00\n"
                                          "TITLE \"Second\"\nINDEX 01 03:20:00\n");
  TFormMyLirano& f = start();
  f.DropFiles({cue});
  // The second title starts at 3 * 60 + 20 = 200, which is the first track's length; the second
  // has 205 - 200 = 5 seconds.
  ASSERT_EQ(f.PB1->Tag, 200);
  seekPaused(f, 200.4);
  f.Timer1Timer();
  EXPECT_EQ(f.state().CurrentTrack, 1) << "rounded 200 s is still the first track";
  EXPECT_EQ(f.Label1->caption(), "01   03:20");
  // 200.6 rounds to 201, the first whole second past the track's 200.
  seekPaused(f, 200.6);
  f.Timer1Timer();
  EXPECT_EQ(f.state().CurrentTrack, 2);
  EXPECT_EQ(f.ListBox1->currentRow(), 2);
  EXPECT_EQ(f.PB1->Tag, 5) << "the last track runs to the end of the file";
  EXPECT_EQ(f.Caption(), "Play 02. Second");
  EXPECT_EQ(f.Label9->caption(), TFormMyLirano::TimeRuler(5));
  // The change of track left the stream where it was: 201 - 200 shows as second 1 of the new
  // track.
  f.Timer1Timer();
  EXPECT_EQ(f.Label1->caption(), "02   00:01");
}

TEST_F(PlaybackDisplay, ElapsedOrTotalTimeAndThePositionBar) {
  const QString song = longWave("m/song.wav", 100);
  TFormMyLirano& f = start();
  f.DropFiles({song});
  seekPaused(f, 25);
  f.Timer1Timer();
  EXPECT_EQ(f.Label1->caption(), "01   00:25");
  EXPECT_EQ(f.PB1->value(), 25);
  // The click switches the label to the total time, 100 seconds or 01:40, and the second click
  // switches it back.
  f.Label1Click();
  f.Timer1Timer();
  EXPECT_EQ(f.Label1->caption(), "01   01:40");
  f.Label1Click();

  // A click at the middle of the bar seeks to the middle of the track.
  f.PB1MouseUp(f.PB1->width() / 2);
  EXPECT_EQ(f.PB1->value(), 49);
  EXPECT_NEAR(BASS_ChannelBytes2Seconds(f.state().FileStream, BASS_ChannelGetPosition(f.state().FileStream, BASS_POS_BYTE)), 49, 1);
  f.PB1MouseMove(f.PB1->width() / 4);
  EXPECT_FALSE(f.Label30->isHidden());
  EXPECT_EQ(f.Label30->caption(), "00:24");
  // Set at the pointer, the hint would stick out of the panel, so it is held 38 pixels from the
  // right edge.
  f.PB1MouseMove(f.Panel2->width() - 10);
  EXPECT_EQ(f.Label30->x(), f.Panel2->width() - 38) << "near the right edge the hint stays inside";
}

TEST_F(PlaybackDisplay, TheInformationTextShowsDashesAfterSeekingBack) {
  const QString song = longWave("m/song.wav", 60);
  TFormMyLirano& f = start();
  // Each click toggles the panel between its heights of 82 and 55, so the third click opens it
  // again, now with a file playing.
  f.Label33Click();
  EXPECT_EQ(f.Label34->caption(), "Track Not Started.");
  EXPECT_EQ(f.p_info->height(), 82);
  f.Label33Click();
  EXPECT_EQ(f.p_info->height(), 55);
  f.DropFiles({song});
  f.Label33Click();
  EXPECT_EQ(f.Label34->caption(), "Please Wait!");
  seekPaused(f, 30);
  // The text depends on the call before it: the rate is worked out from the last position seen.
  // The order 30, 31, 5 matters, because only a step backwards gives the dashes.
  const QString atThirty = f.StreamInfoText(f.state().FileStream);
  EXPECT_TRUE(atThirty.startsWith("Bits/Sample=16 Freq=8000 Hz\r\nChannels=2  BitRate=")) << atThirty.toStdString();
  seekPaused(f, 31);
  EXPECT_FALSE(f.StreamInfoText(f.state().FileStream).contains("----"));
  seekPaused(f, 5);
  EXPECT_TRUE(f.StreamInfoText(f.state().FileStream).endsWith("BitRate=---- kbps"));
}

TEST_F(PlaybackDisplay, AClickedLineKeepsTheSelectionForThreeTicksThenItReturnsToThePlayingLine) {
  longWave("m/a.wav", 30);
  const QString b = longWave("m/b.wav", 30);
  TFormMyLirano& f = start();
  f.cbox_en32->setChecked(true);  // Sample Float counts from the next opened file
  // The first dropped file starts, but the list is sorted by path, so b.wav plays from row 1.
  f.DropFiles({b, app() + "m/a.wav"});
  ASSERT_EQ(f.state().CurrentTrack, 1);
  EXPECT_TRUE(f.StreamInfoText(f.state().FileStream).startsWith("Bits/Sample=32 "));
  f.ListBox1->setCurrentRow(0);
  f.ListBox1MouseDown();
  for (int tick = 0; tick < 3; ++tick) {
    f.Timer1Timer();
    EXPECT_EQ(f.ListBox1->currentRow(), 0);
  }
  // The fourth tick after the click gives the selection back to the playing line.
  f.Timer1Timer();
  EXPECT_EQ(f.ListBox1->currentRow(), 1);
}

}  // namespace
