// CUE sheets: the reading rules (words anywhere, quoted names, INDEX times, a second FILE line), the
// file resolution, and a sheet played as tracks of one file or as a plain list.
#include <QDir>

#include "player/playback/CueSheetReader.h"
#include "tests/player/PlayerFixture.h"

namespace {

using playertest::PlayerTest;

// The tests follow a CUE sheet from raw bytes to a playing form. The reader's functions are first
// called directly, on single lines, whole sheets, file names and encodings. The fixture tests then
// write a sheet, queue its path as the open dialog's answer and press Open; the answer has to be
// queued first, because the dialog takes it from that queue. What the sheet became is read back
// from the list lines, the caption and the form's state. A sheet for one file leaves TrackPaths
// empty and keeps its tracks in the sheet's own data, while a sheet with two files becomes
// ordinary list lines with a path each.
TEST(CueSheetReader, QuotedNamesAndIndexTimes) {
  EXPECT_EQ(cue_sheet::quotedName("FILE \"my album.wav\" WAVE"), "my album.wav");
  // A name without its closing quote runs to the end of the line, while a line with no quote at
  // all gives an empty name.
  EXPECT_EQ(cue_sheet::quotedName("TITLE \"no closing quote"), "no closing quote");
  EXPECT_EQ(cue_sheet::quotedName("TITLE none"), "");
  struct Case {
    const char* line;
    int seconds;
  };
  // The result is minutes times 60 plus seconds, and the frames after the second colon are
  // dropped: 03:25:74 gives 3 * 60 + 25 = 205. Minutes may have more than two digits, so 123:45
  // gives 7425. Malformed lines still give a number: text that is no number counts as 0, and
  // "INDEX 01 :" gives 60, which matches 01 taken as one minute.
  for (const Case& c : {Case{"    INDEX 01 03:25:74", 205}, Case{"INDEX 01 00:00:00", 0}, Case{"INDEX 01 123:45:00", 7425},
                        Case{"INDEX 01 :", 60}, Case{"INDEX", 0}, Case{"INDEX 1:5", 65}, Case{"INDEX xx:yy:00", 0}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(cue_sheet::indexSeconds(c.line), c.seconds);
  }
}

TEST(CueSheetReader, WordsCountAnywhereInALine) {
  const QStringList sheet{
      "TITLE \"Album title before the file line is ignored\"",
      "FILE \"album.wav\" WAVE",
      "  TRACK 01 AUDIO",
      "    TITLE \"One\"",
      "    INDEX 00 00:00:00",
      "    INDEX 01 00:02:00",
      "  TRACK 02 AUDIO",
      "    PERFORMER \"TITLE fight\"",
      "    INDEX 01 03:25:74",
  };
  // Track 02 has no TITLE line of its own. Its PERFORMER line contains the word TITLE inside the
  // quotes, which is enough for the quoted text to become the track's title.
  const cue_sheet::SingleFile single = cue_sheet::readSingleFile(sheet);
  EXPECT_FALSE(single.secondFile);
  EXPECT_EQ(single.fileName, "album.wav");
  EXPECT_EQ(single.trackCount, 2);
  // Each track adds its title and its start in seconds, both closed by ^. "One" is paired with
  // INDEX 00 at 0 seconds, so its INDEX 01 at 2 seconds is passed over; "TITLE fight" gets 3 * 60
  // + 25 = 205.
  EXPECT_EQ(single.trackFields, "One^0^TITLE fight^205^") << "the first INDEX after a title counts";

  const cue_sheet::SingleFile twice = cue_sheet::readSingleFile({"FILE \"a.wav\"", "TITLE \"The FILE song\""});
  EXPECT_TRUE(twice.secondFile) << "FILE inside a title is a second FILE line";
}

TEST(CueSheetReader, FilesResolveThroughTheAudioExtensionsInsideWhatTheUserCouldOpen) {
  testenv::TempDir dir;
  const QString folder = QString::fromStdString(dir.str()) + "/cue/";
  // Only the .flac exists, so the sheet's album.wav can be found only by trying the other audio
  // extensions on the same base name.
  dir.write("cue/album.flac", "x");
  dir.write("outside.wav", "x");
  QDir().mkpath(folder + "folder.wav");
  const QString extensions = "*.mp3;*.wav;*.flac;";
  EXPECT_EQ(cue_sheet::resolveFile(folder, "album.wav", extensions), folder + "album.flac");
  // When no extension leads to a file, the path comes back with the name as the sheet gave it, so
  // a result is no proof that the file exists.
  EXPECT_EQ(cue_sheet::resolveFile(folder, "missing.wav", extensions), folder + "missing.wav");
  EXPECT_EQ(cue_sheet::resolveFile(folder, "../outside.wav", extensions), QString::fromStdString(dir.str()) + "/outside.wav")
      << "a relative path is resolved, not taken as text";
  EXPECT_EQ(cue_sheet::resolveFile(folder, "/nonexistent/x.wav", extensions), "/nonexistent/x.wav");
  EXPECT_EQ(cue_sheet::resolveFile(folder, "folder.wav", extensions), folder + "folder.wav")
      << "a folder is no audio file; the caller refuses it";
}

class CuePlayback : public PlayerTest {
 protected:
  // Track k starts at (k - 1) * 2 seconds, so track 2 starts at 2 and track 12 at 22. The sheet
  // names album.wav beside it but does not create it; a test that plays the sheet has to write
  // that file, longer than 22 seconds.
  QString twelveTrackSheet() {
    QString sheet = "PERFORMER \"Band\"\nTITLE \"Album\"\nFILE \"album.wav\" WAVE\n";
    for (int k = 1; k <= 12; ++k)
      sheet += QString("  TRACK %1 AUDIO\n    TITLE \"Song %2\"\n    INDEX 01 00:%3:00\n")
                   .arg(k, 2, 10, QChar('0'))
                   .arg(k)
                   .arg((k - 1) * 2, 2, 10, QChar('0'));
    return write("m/album.cue", sheet.toStdString());
  }
};

TEST_F(CuePlayback, ASheetOfTwelveTracksShowsThirteenLinesAndStartsTrackOne) {
  wave("m/album.wav", 30);
  TFormMyLirano& f = start();
  dialogs->openAnswers.push_back({twelveTrackSheet()});
  f.ButtonOpenClick();
  const QStringList lines = listLines();
  ASSERT_EQ(lines.size(), 13);
  EXPECT_EQ(lines[0], "album.wav");
  EXPECT_EQ(lines[1], "   01. Song 1");
  EXPECT_EQ(lines[12], "   12. Song 12");
  // Row 0 holds the file name, so in a loaded sheet the row number and the track number are the
  // same.
  EXPECT_EQ(f.ListBox1->currentRow(), 1);
  EXPECT_EQ(f.state().CurrentTrack, 1);
  EXPECT_EQ(f.Caption(), "Play 01. Song 1");
  EXPECT_EQ(f.CueTrackCount(), 12);
  EXPECT_EQ(f.CueFile(), app() + "m/album.wav");
  EXPECT_EQ(f.CueStart(12), 22);
  // The bar's Tag is the track's length in seconds, here the start of track 2 minus the start of
  // track 1: 2 - 0.
  EXPECT_EQ(f.PB1->Tag, 2);
  EXPECT_TRUE(f.state().TrackPaths.isEmpty());

  // Play on the file-name line plays track 1; Next and Previous walk the tracks of the one file.
  f.ButtonStopClick();
  f.ListBox1->setCurrentRow(0);
  f.ButtonPlayClick();
  EXPECT_EQ(f.state().CurrentTrack, 1);
  f.ButtonNextClick();
  EXPECT_EQ(f.state().CurrentTrack, 2);
  EXPECT_EQ(f.Caption(), "Play 02. Song 2");
  // All tracks share one stream of the whole file, so the position counts from the start of the
  // file. Track 2 has to be near second 2, with some room for the sound that has already played.
  const double seconds = BASS_ChannelBytes2Seconds(f.state().FileStream, BASS_ChannelGetPosition(f.state().FileStream, BASS_POS_BYTE));
  EXPECT_NEAR(seconds, 2.0, 0.5);
  // Setting the number directly saves ten presses of Next. On the last track Next has nowhere to
  // go and starts the same track again, which sets the length anew.
  f.state().CurrentTrack = 12;
  f.ButtonNextClick();
  EXPECT_EQ(f.PB1->Tag, 30 - 22) << "the last track runs to the end of the file";
}

TEST_F(CuePlayback, TwoFileLinesBecomeAPlainListThatPlaysItsFirstFile) {
  const QString a = wave("m/a.wav");
  wave("m/b.wav");
  const QString cue = write("m/two.cue", "FILE \"a.wav\" WAVE\nTITLE \"Alpha\"\nINDEX 01 00:00:00\n"
                                         "FILE \"b.mp3\" MP3\nTITLE \"Beta\"\nINDEX 01 00:00:00\n");
  TFormMyLirano& f = start();
  dialogs->openAnswers.push_back({cue});
  f.ButtonOpenClick();
  // A plain list has no line for the file name and no indent, so its numbering starts in row 0.
  EXPECT_EQ(listLines(), (QStringList{"01. Alpha", "02. Beta"}));
  EXPECT_EQ(f.state().TrackPaths, (QStringList{a, app() + "m/b.wav"})) << "b.mp3 resolves to b.wav";
  // With the sheet emptied, the lines are handled as separate files through TrackPaths.
  EXPECT_TRUE(f.state().CueSheet.isEmpty());
  EXPECT_EQ(f.Caption(), "Play 01. Alpha");
}

TEST_F(CuePlayback, SheetsWithoutAPlayableFileAreUnsupported) {
  // The folder carries an audio extension, so a check of the name alone would accept it.
  QDir().mkpath(app() + "m/dir.wav");
  const char* sheets[] = {
      "TITLE \"no file line\"\nINDEX 01 00:00:00\n",
      "FILE \"missing.wav\" WAVE\nTITLE \"x\"\nINDEX 01 00:00:00\n",
      "FILE \"dir.wav\" WAVE\nTITLE \"a folder\"\nINDEX 01 00:00:00\n",
      "FILE \"../../../../../../dev/zero\" WAVE\nTITLE \"a device\"\nINDEX 01 00:00:00\n",
  };
  TFormMyLirano& f = start();
  // One form takes all the sheets in turn, so a refused sheet must leave no line, sheet text or
  // stream behind for the next one.
  for (const char* sheet : sheets) {
    SCOPED_TRACE(sheet);
    // The upper-case extension also shows that a sheet is recognised whatever the case of its
    // name.
    dialogs->openAnswers.push_back({write("m/bad.CUE", sheet)});
    f.ButtonOpenClick();
    EXPECT_EQ(f.Caption(), "Unsupported File Format.");
    EXPECT_EQ(f.ListBox1->count(), 0);
    EXPECT_TRUE(f.state().CueSheet.isEmpty());
    EXPECT_EQ(f.state().FileStream, 0u);
  }
}

TEST(CueSheetReader, SheetsThatAreNotUtf8ReadAsWindows1252) {
  const QByteArray utf8 = "FILE \"Bj\xC3\xB6rk.wav\" WAVE\r\nTITLE \"Caf\xC3\xA9\"\r\n";
  EXPECT_EQ(cue_sheet::decodeLines(utf8), (QStringList{"FILE \"Björk.wav\" WAVE", "TITLE \"Café\""}));
  // The byte F6 followed by a plain letter is not valid UTF-8, so the whole text is read as
  // Windows-1252. There 96 is the en dash and 80 the euro sign, which Latin-1 would turn into
  // control characters.
  const QByteArray windows = "FILE \"Bj\xF6rk \x96 \x80.wav\" WAVE\nTITLE \"Caf\xE9\"\n";
  EXPECT_EQ(cue_sheet::decodeLines(windows), (QStringList{"FILE \"Björk – €.wav\" WAVE", "TITLE \"Café\""}));
}

TEST_F(CuePlayback, SheetsFromWindowsFindTheirFiles) {
  const QString song = wave("m/disc one/Björk – €.wav", 3);
  // Written on Windows: a backslash between folders and Windows-1252 text.
  const QString cue = write("m/old.cue", "FILE \"disc one\\Bj\xF6rk \x96 \x80.wav\" WAVE\r\n"
                                          "  TRACK 01 AUDIO\r\n    TITLE \"Caf\xE9\"\r\n    INDEX 01 00:00:00\r\n");
  TFormMyLirano& f = start();
  dialogs->openAnswers.push_back({cue});
  f.ButtonOpenClick();
  // The path matches only if the backslash became a folder separator and the bytes were decoded
  // before the file was looked up.
  EXPECT_EQ(f.CueFile(), song);
  EXPECT_EQ(listLines(), (QStringList{"Björk – €.wav", "   01. Café"}));
  EXPECT_EQ(f.Caption(), "Play 01. Café");
}

TEST_F(CuePlayback, ASheetWithoutTitlesPlaysItsFileAsOneLine) {
  wave("m/song.wav", 4);
  TFormMyLirano& f = start();
  // An INDEX counts only after a title, so this sheet yields no track fields and just the file's
  // own line is left.
  dialogs->openAnswers.push_back({write("m/bare.cue", "FILE \"song.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n")});
  f.ButtonOpenClick();
  EXPECT_EQ(listLines(), QStringList{"song.wav"});
  EXPECT_NE(f.state().FileStream, 0u);
  EXPECT_EQ(f.Caption(), "Play song.wav");
  EXPECT_EQ(f.PB1->Tag, 4) << "the one line runs the whole file";
  // With a single line both buttons have no neighbour to go to, and the file must still be open
  // afterwards.
  f.ButtonNextClick();
  f.ButtonPrevClick();
  EXPECT_NE(f.state().FileStream, 0u);
}

}  // namespace
