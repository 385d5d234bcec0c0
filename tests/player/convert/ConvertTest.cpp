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

#include "player/convert/EncoderCommands.h"
#include "tests/player/PlayerFixture.h"

namespace {

using playertest::PlayerTest;

std::string readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return bytes.toStdString();
}

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  pclose(pipe);
  return out;
}

std::string shellQuoted(const QString& path) { return "'" + path.toStdString() + "'"; }

double probeDuration(const QString& path) {
  const std::string out =
      commandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuoted(path) + " 2>/dev/null");
  return out.empty() ? -1 : std::atof(out.c_str());
}

std::string probeCodec(const QString& path) {
  std::string out = commandOutput("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1:nk=1 " + shellQuoted(path) +
                                  " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The PCM of a WAVE file written by a decoder (its data chunk, wherever the chunk is).
std::string wavePcm(const std::string& file) {
  const size_t data = file.find("data");
  return data == std::string::npos ? std::string() : file.substr(data + 8);
}

class ConvertTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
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
    ASSERT_TRUE(f.p_recSet->isVisible());
    f.ERecDir->clear();
    QTest::keyClicks(f.ERecDir, folder);
    QRadioButton* item = f.RecFormatItems[static_cast<size_t>(format)];
    QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, QPoint(6, item->height() / 2));
    ASSERT_TRUE(item->isChecked());
    EXPECT_EQ(f.cb_bitrate->isEnabled(), format < 3);
    f.cb_bitrate->setCurrentIndex(bitrate);
    QTest::mouseClick(f.RecSetOk, Qt::LeftButton);
    EXPECT_FALSE(f.p_recSet->isVisible());
  }

  void clickLine(TFormMyLirano& f, int row) {
    QWidget* viewport = f.ListBox1->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, f.ListBox1->visualItemRect(f.ListBox1->item(row)).center());
    ASSERT_EQ(f.ListBox1->currentRow(), row);
  }

  TFormMyLirano& openFile(const QString& path) {
    TFormMyLirano& f = start();
    f.show();
    dialogs->openAnswers.push_back({path});
    f.ButtonOpenClick();
    QTest::mouseClick(f.ButtonStop, Qt::LeftButton);
    return f;
  }

  void script(const QString& name, const std::string& body) {
    const QString path = write(name.toStdString(), "#!/bin/sh\n" + body + "\n");
    ::chmod(path.toLocal8Bit().constData(), 0755);
  }

  QStringList ripFiles() const { return QDir(ripDir()).entryList(QDir::Files | QDir::Hidden); }

  QByteArray savedPath_;
};

TEST_F(ConvertTest, TheSelectedFileGoesThroughEveryInstalledEncoderAndToWave) {
  const QString source = wave("music/song.wav", 2.0);
  const std::string sourcePcm = playertest::waveBytes(2.0).substr(44);
  TFormMyLirano& f = openFile(source);
  struct Case {
    int format;
    const char* codec;
  };
  for (const Case c : {Case{0, "mp3"}, Case{2, "vorbis"}, Case{3, "flac"}, Case{5, "wavpack"}, Case{6, "pcm_s16le"}}) {
    SCOPED_TRACE(c.format);
    chooseRipSettings(f, c.format, ripDir());
    EXPECT_EQ(f.state().RipFormat, c.format);
    EXPECT_EQ(f.state().RipDir, ripDir());
    clickLine(f, 0);
    QTest::mouseClick(f.sb_decode, Qt::LeftButton);
    const QString target = ripDir() + "/song" + lirano::convert::formatExtension(c.format);
    EXPECT_EQ(probeCodec(target), c.codec);
    EXPECT_NEAR(probeDuration(target), 2.0, 0.1);
    EXPECT_EQ(f.ListBox1->item(0)->text(), "song.wav  --->  OK");
    EXPECT_TRUE(f.LabelOp->isHidden());
    EXPECT_TRUE(f.sb_decode->isEnabled());
    EXPECT_TRUE(dialogs->messages.empty()) << dialogs->lastMessage().toStdString();
  }
  EXPECT_EQ(std::system(("flac -t -s " + shellQuoted(ripDir() + "/song.flac")).c_str()), 0);
  const std::string wav = readAll(ripDir() + "/song.wav");
  ASSERT_EQ(wav.size(), 44 + sourcePcm.size());
  EXPECT_EQ(wav.substr(0, 44), playertest::waveBytes(2.0).substr(0, 44)) << "the header with its sizes filled in";
  EXPECT_TRUE(wav.compare(44, std::string::npos, sourcePcm) == 0) << "every sample as in the source";
  EXPECT_EQ(ripFiles().size(), 5) << ripFiles().join(", ").toStdString() << ": no temporary file is left";
}

}  // namespace
