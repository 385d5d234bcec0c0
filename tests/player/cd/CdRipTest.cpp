// Ripping tracks of a disc image with the record button in Audio CD mode: the files' samples against the
// image's bytes, the result marks, data tracks left out, and the refusal while the disc plays.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "CdImages.h"
#include "platform/audio/basscd.h"
#include "player/convert/EncoderCommands.h"
#include "tests/player/cd/CdPlayerFixture.h"

namespace {

using cdtest::CdPlayerTest;
using testenv::CdImageTrack;

// Reads the whole file in binary, so no byte is translated. A file that cannot be opened gives an
// empty string, not an error, so a caller that cuts a header off should check the size first.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects what the command writes to its standard output. Bytes are appended by the count fread
// returns, so zero bytes in PCM data are kept. The exit status is dropped, and a command that
// cannot be started looks like one that printed nothing.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

class CdRipTest : public CdPlayerTest {
 protected:
  void SetUp() override {
    // The base comes first. PATH belongs to the whole process, so the value found here is kept for
    // TearDown, because a test may point it at an empty folder.
    CdPlayerTest::SetUp();
    savedPath_ = qgetenv("PATH");
  }
  void TearDown() override {
    CdPlayerTest::TearDown();
    qputenv("PATH", savedPath_);
  }
  QByteArray savedPath_;

  // Expected to be used as typed text too: chooseRipFormat enters this path in the panel, and the
  // tests then look for the files here.
  QString ripDir() const { return app() + "rips"; }

  // The record settings panel through its controls: right click on the record button, folder, format, Ok.
  void chooseRipFormat(TFormMyLirano& f, int format) {
    // The right button opens the settings panel. The left button on the same control starts a rip.
    QTest::mouseClick(f.sb_decode, Qt::RightButton);
    ASSERT_TRUE(f.p_recSet->isVisible());
    // Key clicks add to the text already there, so the field is emptied first.
    f.ERecDir->clear();
    QTest::keyClicks(f.ERecDir, ripDir());
    QRadioButton* item = f.RecFormatItems[static_cast<size_t>(format)];
    // A radio button reacts only over its indicator and label, so the click goes near the left
    // edge at half height. The centre of a wide widget could miss both.
    QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, QPoint(6, item->height() / 2));
    QTest::mouseClick(f.RecSetOk, Qt::LeftButton);
    // The format number is both the index of the radio button and the stored RipFormat. A failed
    // ASSERT in here leaves only this helper, and the calling test runs on.
    ASSERT_EQ(f.state().RipFormat, format);
  }

  // The raw sectors of track t in the image.
  static std::string trackBytes(const testenv::CdImage& image, size_t t) {
    // A raw audio sector is 2352 bytes and 75 of them make one second, so a track of 75 sectors is
    // cut out as 176400 bytes, starting at its first sector times 2352.
    return fileBytes(image.binPath).substr(static_cast<size_t>(image.firstSector[t]) * 2352,
                                           static_cast<size_t>(image.tracks[t].sectors) * 2352);
  }
};

TEST_F(CdRipTest, AllTracksToWaveAndFlacHoldTheDiscsSamplesAndSkipTheDataTrack) {
  // Tracks 1 and 3 differ in length: 161 sectors are about 2.15 seconds and are listed as 0:02,
  // while 225 sectors are exactly 0:03. The 11 sectors past the full second would be missing if a
  // rip were cut to the displayed time.
  std::vector<CdImageTrack> tracks = testenv::audioTracks(3, 75 * 2 + 11, std::string("Song "));
  tracks[1].data = true;
  tracks[1].sectors = 30;
  tracks[2].sectors = 75 * 3;
  const testenv::CdImage disc = image("rip", tracks);
  TFormMyLirano& f = startCd();
  f.show();
  ASSERT_TRUE(waitForList(3));
  struct Case {
    int format;
    const char* ext;
  };
  // Both formats run in the same player, so the second round starts with the marks of the first
  // still in the list.
  for (const Case c : {Case{6, ".wav"}, Case{3, ".flac"}}) {
    SCOPED_TRACE(c.ext);
    chooseRipFormat(f, c.format);
    f.chb_decodeAll->setChecked(true);
    // The click returns only when the rip is over, so the checks below can read the final state
    // without waiting.
    QTest::mouseClick(f.sb_decode, Qt::LeftButton);
    EXPECT_TRUE(dialogs->messages.empty()) << dialogs->lastMessage().toStdString();
    EXPECT_EQ(listLines(), QStringList({"Song 1 (0:02)  --->  OK", "Song 2 (data)", "Song 3 (0:03)  --->  OK"}))
        << "marks of an earlier rip are cut first";
    EXPECT_EQ(f.ListBox1->currentRow(), 0);
    EXPECT_EQ(f.state().RipStreams[drive()], 0u);
    EXPECT_TRUE(f.LabelOp->isHidden());
    EXPECT_TRUE(f.sb_decode->isEnabled());
    EXPECT_FALSE(f.chb_decodeAll->isChecked());
    // The file takes its name from the list line with the colon turned into an underscore: "Song 1
    // (0:02)" becomes "Song 1 (0_02).wav". The data track has no entry.
    QStringList expected = {QString("Song 1 (0_02)") + c.ext, QString("Song 3 (0_03)") + c.ext};
    EXPECT_EQ(QDir(ripDir()).entryList({QString("*") + c.ext}, QDir::Files | QDir::Hidden), expected);
    // These are track indexes in the image, while expected holds just the two audio files, so
    // index 2 maps to entry 1.
    for (size_t t : {size_t{0}, size_t{2}}) {
      const std::string path = (ripDir() + "/" + expected[t == 0 ? 0 : 1]).toStdString();
      std::string pcm;
      if (c.format == 6) {
        const std::string wav = fileBytes(path);
        // The samples are taken from byte 44, after the RIFF, format and data headers. On a
        // shorter file substr would throw instead of failing the check.
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        pcm = wav.substr(44);
      } else {
        // The test run checks the file against its own checksum. It is separate from the decoding
        // below because commandOutput does not hand back an exit status.
        EXPECT_EQ(std::system(("flac -t -s '" + path + "'").c_str()), 0);
        // Raw signed little-endian output has the byte order of the image and no header, so it can
        // be compared as it is.
        pcm = commandOutput("flac -d -c -s --force-raw-format --endian=little --sign=signed '" + path + "'");
      }
      // Compared inside EXPECT_TRUE so that a failure prints the size and not hundreds of
      // kilobytes of samples.
      EXPECT_TRUE(pcm == trackBytes(disc, t)) << "track " << t + 1 << ": " << pcm.size() << " bytes";
    }
  }
  EXPECT_TRUE(QDir(ripDir()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(CdRipTest, TheSelectedTrackIsRippedAgainOverItsFile) {
  const testenv::CdImage disc = image("one", testenv::audioTracks(3, 75));
  TFormMyLirano& f = startCd();
  f.show();
  ASSERT_TRUE(waitForList(3));
  chooseRipFormat(f, 6);
  const QString target = ripDir() + "/Track 02 (0_01).wav";
  // The second round meets the file of the first. One mark in the line and one file in the folder
  // show that it was replaced and not added to.
  for (int round = 0; round < 2; ++round) {
    // The box for all tracks stays unchecked, so only the selected row is ripped. Row 1 is track
    // 2.
    f.ListBox1->setCurrentRow(1);
    QTest::mouseClick(f.sb_decode, Qt::LeftButton);
    EXPECT_EQ(listLines(), QStringList({"Track 01 (0:01)", "Track 02 (0:01)  --->  OK", "Track 03 (0:01)"}));
    EXPECT_EQ(f.ListBox1->currentRow(), 1);
    EXPECT_TRUE(fileBytes(target.toStdString()).substr(44) == trackBytes(disc, 1));
  }
  EXPECT_EQ(QDir(ripDir()).entryList(QDir::Files | QDir::Hidden), QStringList({"Track 02 (0_01).wav"}));
}

TEST_F(CdRipTest, RippingIsRefusedWhileTheDiscPlays) {
  image("busy", testenv::audioTracks(2, 75 * 20));
  TFormMyLirano& f = startCd();
  f.show();
  ASSERT_TRUE(waitForList(2));
  chooseRipFormat(f, 6);
  QTest::mouseClick(f.ButtonPlay, Qt::LeftButton);
  ASSERT_NE(cdStream(), 0u);
  f.chb_decodeAll->setChecked(true);
  QTest::mouseClick(f.sb_decode, Qt::LeftButton);
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_TRUE(dialogs->lastMessage().startsWith("First Stop Playing!")) << dialogs->lastMessage().toStdString();
  // A refusal clears the box as well, just as a finished rip does.
  EXPECT_FALSE(f.chb_decodeAll->isChecked());
  EXPECT_TRUE(f.sb_decode->isEnabled());
  EXPECT_TRUE(f.LabelOp->isHidden());
  EXPECT_EQ(f.state().RipStreams[drive()], 0u);
  EXPECT_TRUE(QDir(ripDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(CdRipTest, AVanishedOrDyingEncoderIsReportedForEachTrackAndWritesNothing) {
  // No encoder on the PATH; only "oggenc" and "lame" in the program's folder.
  const QString emptyBin = app() + "bin";
  QDir().mkpath(emptyBin);
  qputenv("PATH", emptyBin.toLocal8Bit());
  const auto script = [&](const char* name, const std::string& body) {
    const QString path = write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.toLocal8Bit().constData(), 0755);
  };
  // The absolute path is needed because PATH now leads to an empty folder.
  script("oggenc", "exec /usr/bin/oggenc \"$@\"");
  script("lame", "head -c 20000 >/dev/null; exit 3");  // dies a little way into the track
  image("noenc", testenv::audioTracks(2, 75 * 4));
  TFormMyLirano& f = startCd();
  f.show();
  ASSERT_TRUE(waitForList(2));
  struct Case {
    int format;
    const char* message;
  };
  for (const Case c : {Case{2, "Couldn't start encoding..."}, Case{0, "Encoding failed"}}) {
    SCOPED_TRACE(c.format);
    chooseRipFormat(f, c.format);
    // The script is removed after the format was chosen, so the failure comes when the rip tries
    // to start the encoder.
    if (c.format == 2) QFile::remove(app() + "oggenc");
    dialogs->messages.clear();
    f.chb_decodeAll->setChecked(true);
    QTest::mouseClick(f.sb_decode, Qt::LeftButton);
    // One message for each of the two tracks: a failure on the first does not end the rip of the
    // second.
    ASSERT_EQ(dialogs->messages.size(), 2u);
    EXPECT_TRUE(dialogs->lastMessage().startsWith(c.message)) << dialogs->lastMessage().toStdString();
    EXPECT_EQ(listLines(), QStringList({"Track 01 (0:04)  --->  OK", "Track 02 (0:04)  --->  OK"}))
        << "the marks report read errors only";
    EXPECT_TRUE(QDir(ripDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(f.state().RipStreams[drive()], 0u);
  }
}

TEST_F(CdRipTest, AModeSwitchOrACloseDuringARipStopsItFirst) {
  // An encoder that takes a little and then hangs: the rip runs until it is stopped.
  const QString path = write("lame", "#!/bin/sh\nhead -c 100000 >/dev/null; exec sleep 60\n");
  ::chmod(path.toLocal8Bit().constData(), 0755);
  image("long", testenv::audioTracks(2, 75 * 20));
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close);
    TFormMyLirano& f = startCd();
    f.show();
    ASSERT_TRUE(waitForList(2));
    chooseRipFormat(f, 0);
    f.chb_decodeAll->setChecked(true);
    bool ran = false;
    // The rip runs inside the click below, and this timer can fire there only because the rip
    // keeps handling events. It is set before the click for that reason.
    QTimer::singleShot(300, &f, [&] {
      ran = true;
      EXPECT_TRUE(f.LabelOp->isVisible());
      EXPECT_NE(f.state().RipStreams[drive()], 0u);
      if (close) f.close();
      else QTest::mouseClick(f.Image1, Qt::LeftButton);
    });
    QTest::mouseClick(f.sb_decode, Qt::LeftButton);
    // Without this, a rip that ended within 300 ms would skip the checks in the timer unnoticed.
    EXPECT_TRUE(ran);
    EXPECT_TRUE(QDir(ripDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(dialogs->messages.empty()) << dialogs->lastMessage().toStdString();
    EXPECT_EQ(f.state().RipStreams[drive()], 0u);
    if (!close) {
      EXPECT_NE(f.state().CurrentMode, 1) << "the mode switched";
      EXPECT_TRUE(f.sb_decode->isEnabled());
      EXPECT_TRUE(f.LabelOp->isHidden());
    }
    // The next round starts a new player. The reference f is dead from here on, so the state is
    // read before this line.
    form.reset();
  }
}

}  // namespace

namespace {

TEST_F(CdRipTest, SectorsThatCannotBeReadAreCountedInTheTracksMark) {
  const testenv::CdImage disc = image("eject", testenv::audioTracks(2, 75 * 10));
  TFormMyLirano& f = startCd();
  f.show();
  ASSERT_TRUE(waitForList(2));
  chooseRipFormat(f, 6);
  // The disc goes away part way through track 2: its sectors from there on cannot be read. (The tray
  // poll stays off, so the list stays while the door is open.)
  f.Timer1->stop();
  // With an interval of 0 the timer fires whenever the rip handles events, so it sees the progress
  // caption soon after it first contains "Done". It stops itself once the door is open.
  QTimer eject;
  eject.setInterval(0);
  QObject::connect(&eject, &QTimer::timeout, [&] {
    if (!f.LabelOp->caption().contains("Done")) return;
    ASSERT_TRUE(BASS_CD_Door(drive(), BASS_CD_DOOR_OPEN));
    eject.stop();
  });
  eject.start();
  f.ListBox1->setCurrentRow(1);
  QTest::mouseClick(f.sb_decode, Qt::LeftButton);
  // Shows that the timer did open the door during the rip.
  ASSERT_TRUE(BASS_CD_DoorIsOpen(drive()));
  BASS_CD_Door(drive(), BASS_CD_DOOR_CLOSE);
  const QStringList lines = listLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], "Track 01 (0:10)");
  // The count depends on when the door opened, so any number is accepted except zero.
  EXPECT_TRUE(QRegularExpression("^Track 02 \\(0:10\\)  --->  [1-9][0-9]* Errors$").match(lines[1]).hasMatch())
      << lines[1].toStdString();
  // What was read before is in the file as it is on the disc.
  const std::string wav = fileBytes((ripDir() + "/Track 02 (0_10).wav").toStdString());
  ASSERT_GT(wav.size(), 44u);
  // Only the first sector is compared, since how much was read before the door opened varies.
  EXPECT_TRUE(wav.substr(44, 2352) == trackBytes(disc, 1).substr(0, 2352));
}

}  // namespace
