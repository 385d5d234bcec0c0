// Converting listed files and CUE tracks with the record button: every installed encoder and WAVE,
// checked with the real decoders; refusals, failing and missing encoders, and jobs stopped by a mode
// switch or the window's close. Driven by clicks on the form's controls.
#include <sys/stat.h>

#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <array>
#include <cstdio>

#include "player/convert/ConversionJob.h"
#include "player/convert/EncoderCommands.h"
#include "tests/player/PlayerFixture.h"

namespace {

using playertest::PlayerTest;

// A missing file and an empty one both read as an empty string.
std::string readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return bytes.toStdString();
}

// The exit status is dropped: a command that fails shows up as empty or partial output, which the
// callers treat as a wrong answer.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  pclose(pipe);
  return out;
}

// Spaces and other shell characters in the path are harmless inside the quotes; a single quote in
// it would end them.
std::string shellQuoted(const QString& path) { return "'" + path.toStdString() + "'"; }

// Returns -1 when ffprobe prints nothing, a value no expected duration comes near, so a missing
// file fails the comparison.
double probeDuration(const QString& path) {
  const std::string out =
      commandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuoted(path) + " 2>/dev/null");
  return out.empty() ? -1 : std::atof(out.c_str());
}

// The options reduce the output to the bare codec name of the first audio stream; the line end is
// cut off so that it compares equal to "mp3" and the like.
std::string probeCodec(const QString& path) {
  std::string out = commandOutput("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1:nk=1 " + shellQuoted(path) +
                                  " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The PCM of a WAVE file written by a decoder (its data chunk, wherever the chunk is).
std::string wavePcm(const std::string& file) {
  // Skips the four-byte chunk name and the four-byte size after it. Whatever follows to the end of
  // the file counts as samples, so the data chunk has to be the last one.
  const size_t data = file.find("data");
  return data == std::string::npos ? std::string() : file.substr(data + 8);
}

// The usual order in a test is openFile, chooseRipSettings, clickLine, then a left click on
// sb_decode. That click returns when the job is over, so the results are checked right after it
// without waiting.
class ConvertTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // PATH belongs to the whole process; a test that narrows it would otherwise hide the encoders
    // from the tests after it.
    savedPath_ = qgetenv("PATH");
  }
  void TearDown() override {
    PlayerTest::TearDown();
    qputenv("PATH", savedPath_);
  }

  QString ripDir() const { return app() + "rips"; }

  // The record settings panel through its controls: right click on the record button, folder,
  // format, bitrate, Ok.
  void chooseRipSettings(TFormMyLirano& f, int format, const QString& folder, int bitrate = 2) {
    QTest::mouseClick(f.sb_decode, Qt::RightButton);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(f.p_recSet->isVisible());
    // keyClicks types into the text already there, so the old folder has to go first.
    f.ERecDir->clear();
    QTest::keyClicks(f.ERecDir, folder);
    QRadioButton* item = f.RecFormatItems[static_cast<size_t>(format)];
    // A radio button reacts on its indicator and label, not on the empty space beside them, so the
    // click lands near the left edge and not in the middle.
    QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, QPoint(6, item->height() / 2));
    ASSERT_TRUE(item->isChecked());
    // Formats 0 to 2 take a bitrate, the later ones do not. Setting the index below works on a
    // disabled box too, so it needs no case of its own.
    EXPECT_EQ(f.cb_bitrate->isEnabled(), format < 3);
    f.cb_bitrate->setCurrentIndex(bitrate);
    QTest::mouseClick(f.RecSetOk, Qt::LeftButton);
    EXPECT_FALSE(f.p_recSet->isVisible());
  }

  void clickLine(TFormMyLirano& f, int row) {
    QWidget* viewport = f.ListBox1->viewport();
    // The list's viewport receives the mouse, and visualItemRect is given in the viewport's
    // coordinates.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, f.ListBox1->visualItemRect(f.ListBox1->item(row)).center());
    ASSERT_EQ(f.ListBox1->currentRow(), row);
  }

  // The dialog's answer is queued before the click handler runs, because the handler asks for it.
  // The returned form belongs to the fixture and is invalid after form.reset().
  TFormMyLirano& openFile(const QString& path) {
    TFormMyLirano& f = start();
    f.show();
    dialogs->openAnswers.push_back({path});
    f.ButtonOpenClick();
    QTest::mouseClick(f.ButtonStop, Qt::LeftButton);
    return f;
  }

  // Puts an executable shell script into the program's folder, where it is found ahead of an
  // encoder of the same name on the PATH.
  void script(const QString& name, const std::string& body) {
    const QString path = write(name.toStdString(), "#!/bin/sh\n" + body + "\n");
    ::chmod(path.toLocal8Bit().constData(), 0755);
  }

  // Hidden files are listed so that a temporary file with a leading dot is noticed; folders are
  // left out, and a missing folder gives an empty list.
  QStringList ripFiles() const { return QDir(ripDir()).entryList(QDir::Files | QDir::Hidden); }

  QByteArray savedPath_;
};

TEST_F(ConvertTest, TheSelectedFileGoesThroughEveryInstalledEncoderAndToWave) {
  const QString source = wave("music/song.wav", 2.0);
  // The first 44 bytes are the header, the rest the samples: 2 s * 44100 frames * 4 bytes =
  // 352800.
  const std::string sourcePcm = playertest::waveBytes(2.0).substr(44);
  TFormMyLirano& f = openFile(source);
  struct Case {
    int format;
    const char* codec;
  };
  // Formats 1 and 4 are not in this table.
  for (const Case c : {Case{0, "mp3"}, Case{2, "vorbis"}, Case{3, "flac"}, Case{5, "wavpack"}, Case{6, "pcm_s16le"}}) {
    SCOPED_TRACE(c.format);
    chooseRipSettings(f, c.format, ripDir());
    EXPECT_EQ(f.state().RipFormat, c.format);
    EXPECT_EQ(f.state().RipDir, ripDir());
    clickLine(f, 0);
    QTest::mouseClick(f.sb_decode, Qt::LeftButton);
    const QString target = ripDir() + "/song" + lirano::convert::formatExtension(c.format);
    EXPECT_EQ(probeCodec(target), c.codec);
    // The margin allows for lossy encoders that fill up whole frames: one MP3 frame of 1152
    // samples is about 26 ms at 44100 Hz.
    EXPECT_NEAR(probeDuration(target), 2.0, 0.1);
    // The exact text also shows that each round replaces the mark of the round before and does not
    // add a second one.
    EXPECT_EQ(f.ListBox1->item(0)->text(), "song.wav  --->  OK");
    EXPECT_TRUE(f.LabelOp->isHidden());
    EXPECT_TRUE(f.sb_decode->isEnabled());
    EXPECT_TRUE(dialogs->messages.empty()) << dialogs->lastMessage().toStdString();
  }
  // The test mode of flac decodes the file and compares the result with the checksum stored in it.
  EXPECT_EQ(std::system(("flac -t -s " + shellQuoted(ripDir() + "/song.flac")).c_str()), 0);
  const std::string wav = readAll(ripDir() + "/song.wav");
  ASSERT_EQ(wav.size(), 44 + sourcePcm.size());
  EXPECT_EQ(wav.substr(0, 44), playertest::waveBytes(2.0).substr(0, 44)) << "the header with its sizes filled in";
  EXPECT_TRUE(wav.compare(44, std::string::npos, sourcePcm) == 0) << "every sample as in the source";
  // One file for each of the five cases above, all with different extensions.
  EXPECT_EQ(ripFiles().size(), 5) << ripFiles().join(", ").toStdString() << ": no temporary file is left";
}

TEST_F(ConvertTest, CueTracksAreCutExactlyAtTheirBoundsAndEqualStartsAreRefused) {
  // Tracks at 0 s, 1 s (empty: the next one starts there too), 1 s and 2 s to the end of a 3 s file.
  const QString source = wave("music/album.wav", 3.0);
  const std::string pcm = playertest::waveBytes(3.0).substr(44);
  // Bytes in one second: 44100 frames of 4 bytes, so 176400. Track 1 covers bytes 0 to 176399,
  // track 3 the next 176400, and track 4 starts at 352800.
  const size_t second = 44100 * 4;
  const QString cue = write("music/album.cue",
                            "FILE \"album.wav\" WAVE\n"
                            "TRACK 01 AUDIO\nTITLE \"One: a/b\"\nINDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\nTITLE \"Two\"\nINDEX 01 00:01:00\n"
                            "TRACK 03 AUDIO\nTITLE \"Three\"\nINDEX 01 00:01:00\n"
                            "TRACK 04 AUDIO\nTITLE \"Four\"\nINDEX 01 00:02:00\n");
  TFormMyLirano& f = openFile(cue);
  ASSERT_EQ(f.ListBox1->count(), 5);
  chooseRipSettings(f, lirano::convert::kWaveFormat, ripDir());
  QTest::mouseClick(f.chb_decodeAll, Qt::LeftButton);
  ASSERT_TRUE(f.chb_decodeAll->isChecked());
  QTest::mouseClick(f.sb_decode, Qt::LeftButton);
  EXPECT_FALSE(f.chb_decodeAll->isChecked()) << "the check box is cleared after the job";
  // One message for one refused track: the job goes on with the tracks after it.
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_TRUE(dialogs->lastMessage().contains("holds no audio")) << dialogs->lastMessage().toStdString();
  // Track 2 ends where track 3 starts, both at 1 s, so its length is 0 and no file may appear.
  EXPECT_FALSE(QFile::exists(ripDir() + "/02. Two.wav"));
  // The colon and the slash of the title become underscores in the file name; a slash left in
  // would name a folder.
  EXPECT_EQ(wavePcm(readAll(ripDir() + "/01. One_ a_b.wav")), pcm.substr(0, second)) << "the last block stops at the end";
  EXPECT_EQ(wavePcm(readAll(ripDir() + "/03. Three.wav")), pcm.substr(second, second));
  EXPECT_EQ(wavePcm(readAll(ripDir() + "/04. Four.wav")), pcm.substr(2 * second)) << "the last track runs to the end";
  EXPECT_FALSE(QFile::exists(ripDir() + "/album.wav")) << "All Tracks skips the whole-file line";
  EXPECT_EQ(f.ListBox1->item(2)->text().section("  --->  ", 1), "Failed");
  EXPECT_EQ(f.ListBox1->item(3)->text().section("  --->  ", 1), "OK");

  // One track through FLAC: decoded again, it is exactly the source's samples of that track.
  chooseRipSettings(f, 3, ripDir());
  // With the check box cleared by the last job, the selected line alone is converted.
  clickLine(f, 4);
  QTest::mouseClick(f.sb_decode, Qt::LeftButton);
  EXPECT_EQ(f.ListBox1->item(1)->text().indexOf("--->"), -1) << "old marks go before a job";
  EXPECT_EQ(std::system(("flac -t -s " + shellQuoted(ripDir() + "/04. Four.flac")).c_str()), 0);
  const QString back = app() + "back.wav";
  // Decoded to a place outside the rips folder; -f lets flac overwrite an existing file.
  ASSERT_EQ(std::system(("flac -d -f -s -o " + shellQuoted(back) + " " + shellQuoted(ripDir() + "/04. Four.flac")).c_str()), 0);
  EXPECT_EQ(wavePcm(readAll(back)), pcm.substr(2 * second));

  // Line 0 alone converts the whole file under its own name.
  clickLine(f, 0);
  QTest::mouseClick(f.sb_decode, Qt::LeftButton);
  // The format is still FLAC from the panel above. It keeps every sample, so the margin is tighter
  // than for the lossy encoders.
  EXPECT_NEAR(probeDuration(ripDir() + "/album.flac"), 3.0, 0.01);
}

TEST_F(ConvertTest, AConversionOntoItsOwnSourceIsRefusedAndTheSourceKept) {
  const QString source = wave("music/song.wav", 1.0);
  const std::string before = readAll(source);
  TFormMyLirano& f = openFile(source);
  // The same folder spelled another way: comparing the two paths as plain text would miss that the
  // target is the source.
  chooseRipSettings(f, lirano::convert::kWaveFormat, app() + "music/../music");
  clickLine(f, 0);
  QTest::mouseClick(f.sb_decode, Qt::LeftButton);
  EXPECT_TRUE(dialogs->lastMessage().startsWith("The target is the source file itself")) << dialogs->lastMessage().toStdString();
  EXPECT_EQ(readAll(source), before);
  EXPECT_EQ(f.ListBox1->item(0)->text(), "song.wav  --->  Failed");
  // The listing includes hidden files, so it also shows that nothing was left beside the source.
  EXPECT_EQ(QDir(app() + "music").entryList(QDir::Files | QDir::Hidden), QStringList{"song.wav"});
}

TEST_F(ConvertTest, AnEncoderThatEndsEarlyIsReportedAndLeavesNoFile) {
  // A "lame" in the program's folder comes before the system's: this one takes a little and fails.
  script("lame", "head -c 5000 >/dev/null; exit 1");
  // Three seconds are 529200 bytes of samples; the script takes 5000 and exits, so it is gone long
  // before the data ends.
  const QString source = wave("music/song.wav", 3.0);
  TFormMyLirano& f = openFile(source);
  QDir().mkpath(ripDir());
  // An earlier result under the target's name has to survive a failed job, which rules out
  // encoding straight into that name.
  write("rips/song.mp3", "an older file of that name");
  chooseRipSettings(f, 0, ripDir());
  clickLine(f, 0);
  QTest::mouseClick(f.sb_decode, Qt::LeftButton);
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_TRUE(dialogs->lastMessage().startsWith("Encoding failed: the encoder lame ended before the end."))
      << dialogs->lastMessage().toStdString();
  EXPECT_EQ(f.ListBox1->item(0)->text(), "song.wav  --->  Failed");
  EXPECT_EQ(ripFiles(), QStringList{"song.mp3"}) << "no half file, no temporary file";
  EXPECT_EQ(readAll(ripDir() + "/song.mp3"), "an older file of that name");
}

TEST_F(ConvertTest, AMissingEncoderDisablesItsFormatAndAVanishedOneWritesNothing) {
  // No encoder on the PATH; only an "oggenc" in the program's folder.
  const QString emptyBin = app() + "bin";
  QDir().mkpath(emptyBin);
  // Must come before the form starts, since the formats on offer are checked against the encoders
  // found by then.
  qputenv("PATH", emptyBin.toLocal8Bit());
  // The full path is needed because the PATH now leads to an empty folder.
  script("oggenc", "exec /usr/bin/oggenc \"$@\"");
  const QString source = wave("music/song.wav", 1.0);
  TFormMyLirano& f = openFile(source);
  // Format 2 is left through the script in the program's folder, and format 6 is WAVE, which needs
  // no encoder.
  for (int format = 0; format < lirano::convert::kFormatCount; ++format)
    EXPECT_EQ(f.RecFormatItems[static_cast<size_t>(format)]->isEnabled(), format == 2 || format == 6) << format;
  EXPECT_EQ(f.state().RipFormat, lirano::convert::kWaveFormat) << "the saved MP3 choice falls back to WAVE";
  QTest::mouseClick(f.sb_decode, Qt::RightButton);
  QTest::mouseClick(f.RecFormatItems[0], Qt::LeftButton);
  EXPECT_FALSE(f.RecFormatItems[0]->isChecked()) << "a disabled format cannot be chosen";
  QTest::mouseClick(f.BRecSetClose, Qt::LeftButton);
  EXPECT_FALSE(f.p_recSet->isVisible());

  chooseRipSettings(f, 2, ripDir());
  // The encoder goes away after its format was accepted, so the failure can first show when the
  // job tries to start it.
  QFile::remove(app() + "oggenc");
  clickLine(f, 0);
  QTest::mouseClick(f.sb_decode, Qt::LeftButton);
  EXPECT_TRUE(dialogs->lastMessage().startsWith("Couldn't start encoding...")) << dialogs->lastMessage().toStdString();
  EXPECT_TRUE(ripFiles().isEmpty()) << ripFiles().join(", ").toStdString();
}

TEST_F(ConvertTest, AModeSwitchOrACloseDuringAJobStopsItFirst) {
  // An encoder that takes a little and then hangs: the job runs until it is stopped.
  script("lame", "head -c 100000 >/dev/null; exec sleep 60");
  const QString source = wave("music/song.wav", 20.0);
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close);
    TFormMyLirano& f = openFile(source);
    chooseRipSettings(f, 0, ripDir());
    clickLine(f, 0);
    bool ran = false;
    // Fires while the click on sb_decode below is still inside the job, which works because the
    // job lets events through. With the form as context, the timer is dropped if the form is
    // destroyed first.
    QTimer::singleShot(300, &f, [&] {
      ran = true;
      EXPECT_TRUE(f.LabelOp->isVisible());
      EXPECT_FALSE(f.sb_decode->isEnabled());
      if (close) f.close();
      else QTest::mouseClick(f.Image1, Qt::LeftButton);
    });
    QTest::mouseClick(f.sb_decode, Qt::LeftButton);
    // Without this check the test would pass even if the job had ended before the timer fired and
    // none of the checks inside had run.
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ripFiles().isEmpty()) << ripFiles().join(", ").toStdString();
    // A job stopped by the user is not a failure, so no message may appear.
    EXPECT_TRUE(dialogs->messages.empty()) << dialogs->lastMessage().toStdString();
    if (!close) {
      EXPECT_EQ(f.state().CurrentMode, 1) << "the mode switched";
      EXPECT_TRUE(f.sb_decode->isEnabled());
      EXPECT_TRUE(f.LabelOp->isHidden());
    }
    // Destroys this round's form so that the next round starts with a new one; f is not to be used
    // after this.
    form.reset();
  }
}

TEST_F(ConvertTest, AFailedMoveIsReportedAndKeepsWhatIsThere) {
  const QString source = wave("music/song.wav", 1.0);
  // A file cannot be moved over a folder, so the conversion itself succeeds and the last step
  // fails.
  write("rips/song.wav/keep.txt", "a folder where the file would go");
  TFormMyLirano& f = openFile(source);
  chooseRipSettings(f, lirano::convert::kWaveFormat, ripDir());
  clickLine(f, 0);
  QTest::mouseClick(f.sb_decode, Qt::LeftButton);
  EXPECT_TRUE(dialogs->lastMessage().startsWith("Couldn't put the converted file in place of")) << dialogs->lastMessage().toStdString();
  EXPECT_EQ(readAll(ripDir() + "/song.wav/keep.txt"), "a folder where the file would go");
  // The folder song.wav is not counted here, so an empty list means the converted temporary file
  // was removed.
  EXPECT_TRUE(ripFiles().isEmpty()) << ripFiles().join(", ").toStdString();
}

// Two buttons open the same panel: BNetRadioRec edits RecordDir and RecFormat, sb_decode edits
// RipDir and RipFormat. Storing one pair must leave the other as it was.
TEST_F(ConvertTest, TheSettingsPanelKeepsTheRadioAndTheRipChoicesApart) {
  TFormMyLirano& f = start();
  f.show();
  f.state().RecordDir = app() + "Record";
  f.state().RipDir = app() + "Rips";
  QTest::mouseClick(f.BNetRadioRec, Qt::RightButton);
  ASSERT_TRUE(f.p_recSet->isVisible());
  EXPECT_EQ(f.p_recSet->pos(), QPoint(48, 140));
  EXPECT_EQ(f.ERecDir->text(), app() + "Record");
  // Queued before the click, which asks for a folder and takes this answer.
  dialogs->folderAnswers.push_back(app() + "Radio");
  QTest::mouseClick(f.BRecDir, Qt::LeftButton);
  EXPECT_EQ(f.ERecDir->text(), app() + "Radio");
  QTest::mouseClick(f.RecFormatItems[6], Qt::LeftButton, Qt::NoModifier, QPoint(6, 9));
  EXPECT_FALSE(f.cb_bitrate->isEnabled());
  QTest::mouseClick(f.RecSetOk, Qt::LeftButton);
  EXPECT_EQ(f.state().RecordDir, app() + "Radio");
  EXPECT_EQ(f.state().RecFormat, 6);
  EXPECT_EQ(f.state().RipDir, app() + "Rips");
  EXPECT_EQ(f.state().RipFormat, 0);

  // The panel has to be filled anew on each opening; fields left from the radio's visit would show
  // the Radio folder and format 6.
  QTest::mouseClick(f.sb_decode, Qt::RightButton);
  EXPECT_EQ(f.p_recSet->pos(), QPoint(48, 220));
  EXPECT_EQ(f.ERecDir->text(), app() + "Rips");
  EXPECT_TRUE(f.RecFormatItems[0]->isChecked());
  EXPECT_TRUE(f.cb_bitrate->isEnabled());
  // Typed but not confirmed: Ok is what stores the fields.
  f.ERecDir->setText("/elsewhere");
  QTest::mouseClick(f.BRecSetClose, Qt::LeftButton);
  EXPECT_EQ(f.state().RipDir, app() + "Rips") << "the close glyph stores nothing";
  closeForm();
  // Read back after the form has closed, from the first line of the settings.
  EXPECT_EQ(settingsLines().value(0), app() + "Radio");
}

TEST(ConversionJobTest, AWaveFileStopsAtTheSizeItsHeaderCanStateAndSaysSo) {
  testenv::TempDir dir;
  playertest::application();
  // Device 0 is the BASS device without sound output, so decoding works on a machine with no sound
  // card.
  ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr));
  const QString source = QString::fromStdString(dir.write("in.wav", playertest::waveBytes(1.0)).string());
  const QString target = QString::fromStdString(dir.str()) + "/out.wav";
  lirano::convert::ConversionJob job({});
  // 10002 / 4 leaves 2500 whole frames, so 10000 bytes of samples are written.
  job.setWaveDataLimit(10002);  // not a whole frame: the file ends at the last whole one
  const auto result = job.convertToWave(target, source, -1, -1, {});
  BASS_Free();
  EXPECT_EQ(result.outcome, lirano::convert::ConversionJob::Outcome::FileLimit);
  const std::string file = readAll(target);
  ASSERT_EQ(file.size(), 44u + 10000u);
  // A wave of 2500 / 44100 s holds exactly 2500 frames, so its header states the sizes expected
  // here.
  EXPECT_EQ(file.substr(0, 44), playertest::waveBytes(2500.0 / 44100).substr(0, 44)) << "sizes of what is there";
  EXPECT_EQ(file.substr(44), playertest::waveBytes(1.0).substr(44, 10000));
}

TEST(RecordFileNames, StationFoldersStayInsideTheRecordFolderAndNamesCount) {
  testenv::TempDir dir;
  const QString root = QString::fromStdString(dir.str()) + "/Record";
  using lirano::convert::recordFileName;
  struct Case {
    const char* station;
    const char* title;
    const char* expected;
  };
  for (const Case& c : {Case{"..", "Artist - Song!", "/../Artist - Song.mp3"}, Case{"a/b", "", "/a_b/Track.mp3"},
                        Case{"Radio", "No META Data", "/Radio/Track.mp3"}, Case{"Radio", "..", "/Radio/Track.mp3"},
                        Case{"Radio", "??**", "/Radio/Track.mp3"}}) {
    SCOPED_TRACE(c.station);
    const QString name = recordFileName(root, c.station, c.title, ".mp3");
    EXPECT_TRUE(name.startsWith(root + "/")) << name.toStdString();
    EXPECT_FALSE(QDir::cleanPath(name).contains("/../")) << name.toStdString();
  }
  // Both dots of the station become underscores, so it can no longer name the parent folder; the
  // exclamation mark is dropped from the title.
  EXPECT_EQ(recordFileName(root, "..", "Artist - Song!", ".mp3"), root + "/__/Artist - Song.mp3");
  const QString first = recordFileName(root, "Radio", "Song", ".mp3");
  // Creates an empty file so that the name is taken, and the next call has to count on to Song001.
  // QFile does not create folders, so this needs the Radio folder to exist after the call above.
  QFile(first).open(QIODevice::WriteOnly);
  EXPECT_EQ(recordFileName(root, "Radio", "Song", ".mp3"), root + "/Radio/Song001.mp3");
}

}  // namespace
