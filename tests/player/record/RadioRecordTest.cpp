// Recording the radio with the record button of the radio panel: the direct dump of an MP3 station
// (the downloaded audio without the ICY metadata blocks), encoder recordings checked with ffprobe,
// station names that must not leave the record folder, failing writes and encoders, and the ways a
// recording ends (the button, the stop button, another station, the end of the download, closing).
#include <sys/resource.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRadioButton>
#include <QTest>

#include <array>
#include <atomic>
#include <csignal>

#include "StreamServer.h"
#include "player/radio/RadioList.h"
#include "player/radio/TMyButton.h"
#include "tests/player/PlayerFixture.h"

namespace {

using namespace lirano::radio;

constexpr size_t kMetaInt = 8192;
constexpr size_t kBytesPerSecond = 16000;  // 128 kb/s

// A live station: `audio` looped in real time after a burst, ICY metadata every kMetaInt bytes with a
// constant title (MP3), or no metadata (any other content type). `end` closes the connection.
struct Station {
  std::string audio;
  std::string contentType = "audio/mpeg";
  std::string title = "Live Show";
  bool loop = true;
  std::atomic<bool> end{false};
  void serve(testnet::Connection& c) {
    const bool icy = contentType == "audio/mpeg";
    std::string head = "ICY 200 OK\r\nicy-name:Loopback FM\r\nicy-br:128\r\ncontent-type: " + contentType + "\r\n";
    if (icy) head += "icy-metaint:" + std::to_string(kMetaInt) + "\r\n";
    if (!c.send(head + "\r\n")) return;
    testnet::IcyWriter writer(audio, icy ? kMetaInt : SIZE_MAX);
    size_t sent = 0;
    auto produce = [&](size_t bytes) {
      if (!loop) bytes = std::min(bytes, audio.size() - std::min(sent, audio.size()));
      sent += bytes;
      return writer.next(bytes, [&](size_t) { return "StreamTitle='" + title + "';StreamUrl='';"; });
    };
    if (!c.send(produce(64 * 1024))) return;
    auto next = std::chrono::steady_clock::now();
    while (!c.stopping() && !end) {
      next += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(next);
      const std::string piece = produce(kBytesPerSecond / 20);
      if (piece.empty()) {
        c.hold();
        return;
      }
      if (!c.send(piece)) return;
    }
  }
};

std::string runOutput(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  p.waitForFinished(60000);
  return p.readAllStandardOutput().toStdString();
}

// The codec and the length in seconds of an audio file, as ffprobe reads it.
std::pair<std::string, double> probe(const QString& path) {
  const std::string out = runOutput("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name:format=duration",
                                                "-of", "default=noprint_wrappers=1", path});
  std::string codec;
  double duration = 0;
  for (const QString& line : QString::fromStdString(out).split('\n')) {
    if (line.startsWith("codec_name=")) codec = line.mid(11).toStdString();
    if (line.startsWith("duration=")) duration = line.mid(9).toDouble();
  }
  return {codec, duration};
}

// Whether `dump` is a run of the looped `audio` (starting anywhere in it).
bool isRunOf(const std::string& dump, const std::string& audio) {
  if (dump.empty() || audio.empty()) return false;
  const std::string twice = audio + audio;
  const std::string head = dump.substr(0, std::min<size_t>(dump.size(), 256));
  for (size_t at = twice.find(head); at != std::string::npos && at < audio.size(); at = twice.find(head, at + 1)) {
    bool same = true;
    for (size_t i = 0; i < dump.size() && same; ++i) same = dump[i] == audio[(at + i) % audio.size()];
    if (same) return true;
  }
  return false;
}

class RecordTest : public playertest::PlayerTest {
 protected:
  void TearDown() override {
    PlayerTest::TearDown();
    if (limited_) setrlimit(RLIMIT_FSIZE, &savedLimit_);
  }

  QString recordDir() const { return app() + "Record"; }

  std::string encoded(const QStringList& encoder, const std::string& name, double seconds) {
    const QString wav = wave("m/" + name + ".wav", seconds);
    const QString out = app() + "m/" + QString::fromStdString(name);
    EXPECT_EQ(QProcess::execute(encoder[0], encoder.mid(1) + QStringList{wav, out}), 0);
    return testnet::readFile(out.toStdString());
  }
  std::string mp3() { return encoded({"lame", "--quiet", "-t", "-b", "128", "--cbr"}, "tone.mp3", 4); }
  std::string ogg() {
    const QString wav = wave("m/long.wav", 40);
    const QString out = app() + "m/long.ogg";
    EXPECT_EQ(QProcess::execute("oggenc", {"-Q", "-b", "128", "-o", out, wav}), 0);
    return testnet::readFile(out.toStdString());
  }

  // Net Radio as the first mode with the stations given (name, URL); recordings in app()/Record in
  // the format given; station flags ("Force Encode") from `flags`.
  TFormMyLirano& startRadio(const std::vector<std::array<QString, 2>>& stations, int format = 0,
                            const QString& flags = QString()) {
    QStringList list;
    for (const auto& s : stations) list << s[0] << s[1] << "none";
    padRadioList(list);
    if (!flags.isEmpty()) list[kFlagLine] = flags.leftJustified(kStations, '0');
    QDir().mkpath(app() + "RLists");
    QDir().mkpath(app() + "config");
    EXPECT_TRUE(writeRadioListFile(app() + "RLists/Lirano.rls", list, (app() + "config/user.key").toStdString()));
    write("Settings.ini", recordDir().toStdString() + "\r\n10\r\n\r\n\r\n1\r\n0\r\n" + std::to_string(format) +
                              "^4^\r\n\r\n0\r\n201\r\n");
    TFormMyLirano& f = start();
    EXPECT_EQ(f.state().CurrentMode, 2);
    return f;
  }

  bool play(TFormMyLirano& f, int n) {
    QTest::mouseClick(f.StationButtons[static_cast<size_t>(n - 1)], Qt::LeftButton);
    // The title (when the station sends one) is reported before the stream is handed over.
    return QTest::qWaitFor([&] { return f.state().RadioStream != 0; }, 20000);
  }

  // Every file below the record folder (hidden ones too), relative to it.
  QStringList recorded() const {
    QStringList files;
    QDirIterator it(recordDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(recordDir()).relativeFilePath(it.next());
    files.sort();
    return files;
  }

  // Files written past `bytes` fail from now on (EFBIG instead of the signal).
  void limitFileSize(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &savedLimit_);
    rlimit limit = savedLimit_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    limited_ = true;
  }
  void unlimitFileSize() {
    if (limited_) setrlimit(RLIMIT_FSIZE, &savedLimit_);
    limited_ = false;
  }

  static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

  rlimit savedLimit_{};
  bool limited_ = false;
};

TEST_F(RecordTest, AnMp3StationIsDumpedAsItsAudioWithoutTheMetadataBlocks) {
  Station s;
  s.audio = mp3();
  testnet::StreamServer server([&](testnet::Connection& c) { s.serve(c); });
  TFormMyLirano& f = startRadio({{"Loopback FM", QString::fromStdString(server.url("/live"))}});
  click(f.BNetRadioRec);
  EXPECT_EQ(f.BNetRadioRec->caption(), "=") << "no station started: the button does nothing";
  ASSERT_TRUE(play(f, 1));
  EXPECT_EQ(f.Label4->caption(), "Live Show");

  const QString first = recordDir() + "/Loopback FM/Live Show.mp3";
  for (const QString& name : {first, recordDir() + "/Loopback FM/Live Show001.mp3"}) {
    SCOPED_TRACE(name.toStdString());
    click(f.BNetRadioRec);
    EXPECT_EQ(f.BNetRadioRec->caption(), "<");
    EXPECT_EQ(f.BNetRadioRec->toolTip(), "Stop Record");
    EXPECT_TRUE(f.Label17->isVisibleTo(f.p_radio));
    EXPECT_FALSE(f.state().Recording) << "a dump is no encoder recording";
    // Several metadata blocks pass while it runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(name).size() > static_cast<qint64>(4 * kMetaInt); }, 20000));
    click(f.BNetRadioRec);
    EXPECT_EQ(f.BNetRadioRec->caption(), "=");
    EXPECT_EQ(f.BNetRadioRec->toolTip(), "Start Record");
    EXPECT_FALSE(f.Label17->isVisibleTo(f.p_radio));
    const std::string dump = testnet::readFile(name.toStdString());
    EXPECT_EQ(dump.find("StreamTitle"), std::string::npos);
    EXPECT_TRUE(isRunOf(dump, s.audio)) << dump.size() << " bytes are not the station's audio";
  }
  EXPECT_EQ(recorded(), QStringList({"Loopback FM/Live Show.mp3", "Loopback FM/Live Show001.mp3"}));
  EXPECT_TRUE(dialogs->messages.empty()) << dialogs->lastMessage().toStdString();
}

TEST_F(RecordTest, TheEndOfTheDownloadEndsTheDumpAndAnotherStationNeverWritesIntoIt) {
  Station s;
  s.audio = mp3();
  testnet::StreamServer server([&](testnet::Connection& c) { s.serve(c); });
  const QString url = QString::fromStdString(server.url("/live"));
  TFormMyLirano& f = startRadio({{"One", url}, {"Two", url}});
  ASSERT_TRUE(play(f, 1));
  // The station closes the connection during the dump: the buttons go back, the file stays whole.
  click(f.BNetRadioRec);
  ASSERT_EQ(f.BNetRadioRec->caption(), "<");
  const QString one = recordDir() + "/One/Live Show.mp3";
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(one).size() > 0; }, 10000));
  s.end = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.BNetRadioRec->caption() == "="; }, 20000));
  EXPECT_FALSE(f.Label17->isVisibleTo(f.p_radio));
  EXPECT_EQ(f.BnetRadioPause->caption(), ";");
  EXPECT_TRUE(isRunOf(testnet::readFile(one.toStdString()), s.audio));

  // A dump that runs when another station is started ends with its stream.
  s.end = false;
  ASSERT_TRUE(play(f, 1));
  click(f.BNetRadioRec);
  const QString again = recordDir() + "/One/Live Show001.mp3";
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(again).size() > 0; }, 10000));
  QTest::mouseClick(f.StationButtons[1], Qt::LeftButton);
  EXPECT_EQ(f.BNetRadioRec->caption(), "=");
  const qint64 size = QFileInfo(again).size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.state().RadioStream != 0; }, 20000));
  QTest::qWait(1000);
  EXPECT_EQ(QFileInfo(again).size(), size) << "the second station went into the first one's file";
  EXPECT_TRUE(dialogs->messages.empty()) << dialogs->lastMessage().toStdString();
}

TEST_F(RecordTest, StationNamesStayInsideTheRecordFolder) {
  Station s;
  s.audio = mp3();
  s.title = "../../up";
  testnet::StreamServer server([&](testnet::Connection& c) { s.serve(c); });
  const QString url = QString::fromStdString(server.url("/live"));
  TFormMyLirano& f = startRadio({{"..", url}, {".", url}, {"a/b", url}, {"../../x", url}});
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(play(f, n));
    click(f.BNetRadioRec);
    ASSERT_EQ(f.BNetRadioRec->caption(), "<");
    click(f.BNetRadioRec);
  }
  // The title keeps only its letters, digits, spaces, dots and dashes: "....up".
  EXPECT_EQ(recorded(), QStringList({".._.._x/....up.mp3", "_/....up.mp3", "__/....up.mp3", "a_b/....up.mp3"}));
  EXPECT_TRUE(QDir(app()).entryList({"*.mp3"}, QDir::Files).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(app() + "x"));
}

TEST_F(RecordTest, AFailingWriteOfTheDumpIsToldAndEndsIt) {
  Station s;
  s.audio = mp3();
  testnet::StreamServer server([&](testnet::Connection& c) { s.serve(c); });
  TFormMyLirano& f = startRadio({{"Loopback FM", QString::fromStdString(server.url("/live"))}});
  ASSERT_TRUE(play(f, 1));
  limitFileSize(100000);
  click(f.BNetRadioRec);
  ASSERT_EQ(f.BNetRadioRec->caption(), "<");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs->messages.empty(); }, 30000));
  unlimitFileSize();
  const QString file = recordDir() + "/Loopback FM/Live Show.mp3";
  EXPECT_TRUE(dialogs->lastMessage().startsWith("Recording stopped: couldn't write\n" + file + "\n(File too large)"))
      << dialogs->lastMessage().toStdString();
  EXPECT_EQ(f.BNetRadioRec->caption(), "=");
  EXPECT_FALSE(f.Label17->isVisibleTo(f.p_radio));
  // What was written is kept and is the station's audio; the radio still plays and records again.
  EXPECT_TRUE(isRunOf(testnet::readFile(file.toStdString()), s.audio));
  EXPECT_NE(BASS_ChannelIsActive(f.state().RadioStream), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  click(f.BNetRadioRec);
  EXPECT_EQ(f.BNetRadioRec->caption(), "<");
  click(f.BNetRadioRec);
  EXPECT_EQ(dialogs->messages.size(), 1u);
}

struct EncoderCase {
  int format;
  const char* ext;
  const char* codec;
};

TEST_F(RecordTest, OtherStreamsAndForcedStationsAreRecordedThroughTheEncoders) {
  Station mp3Station, oggStation;
  mp3Station.audio = mp3();
  oggStation.audio = ogg();
  oggStation.contentType = "application/ogg";
  oggStation.loop = false;
  testnet::StreamServer mp3Server([&](testnet::Connection& c) { mp3Station.serve(c); });
  testnet::StreamServer oggServer([&](testnet::Connection& c) { oggStation.serve(c); });
  // Station 1 is MP3 with "Force Encode"; station 2 sends Ogg Vorbis.
  TFormMyLirano& f = startRadio({{"Forced", QString::fromStdString(mp3Server.url("/live"))},
                                 {"Vorbis", QString::fromStdString(oggServer.url("/live"))}},
                                0, "1");
  f.show();
  f.cbox_enEQ->click();
  ASSERT_TRUE(f.cbox_enEQ->isChecked());
  const std::vector<std::pair<int, EncoderCase>> cases = {
      {1, {0, ".mp3", "mp3"}},    {2, {0, ".mp3", "mp3"}},       {2, {2, ".ogg", "vorbis"}},
      {2, {3, ".flac", "flac"}}, {2, {5, ".wv", "wavpack"}},    {2, {6, ".wav", "pcm_s16le"}},
  };
  int playing = 0;
  for (const auto& [n, c] : cases) {
    SCOPED_TRACE(std::to_string(n) + c.ext);
    // The format through the record settings panel.
    QTest::mouseClick(f.BNetRadioRec, Qt::RightButton);
    ASSERT_TRUE(f.p_recSet->isVisible());
    QRadioButton* item = f.RecFormatItems[static_cast<size_t>(c.format)];
    QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, QPoint(6, item->height() / 2));
    click(f.RecSetOk);
    ASSERT_EQ(f.state().RecFormat, c.format);
    if (playing != n) {
      ASSERT_TRUE(play(f, n));
      playing = n;
    }
    ASSERT_NE(f.state().EqFx[0], 0u);
    click(f.BNetRadioRec);
    ASSERT_TRUE(f.state().Recording) << dialogs->lastMessage().toStdString();
    EXPECT_EQ(f.BNetRadioRec->caption(), "<");
    EXPECT_TRUE(f.Label17->isVisibleTo(f.p_radio));
    EXPECT_EQ(f.state().EqFx[0], 0u) << "recorded without the equalizer";
    // The encoder writes beside the target, not in the program's folder.
    const QString folder = recordDir() + "/" + (n == 1 ? "Forced" : "Vorbis");
    EXPECT_EQ(QDir(folder).entryList({".lirano-*" + QString(c.ext) + ".part"}, QDir::Files | QDir::Hidden).size(), 1);
    QTest::qWait(2500);
    click(f.BNetRadioRec);
    EXPECT_FALSE(f.state().Recording);
    EXPECT_EQ(f.BNetRadioRec->caption(), "=");
    EXPECT_FALSE(f.Label17->isVisibleTo(f.p_radio));
    EXPECT_NE(f.state().EqFx[0], 0u) << "the equalizer is back";
    const QStringList files = QDir(folder).entryList({"*" + QString(c.ext)}, QDir::Files | QDir::Hidden);
    ASSERT_FALSE(files.isEmpty());
    const auto [codec, seconds] = probe(folder + "/" + files.last());
    EXPECT_EQ(codec, c.codec);
    EXPECT_GT(seconds, 1.0);
  }
  EXPECT_TRUE(dialogs->messages.empty()) << dialogs->lastMessage().toStdString();
  EXPECT_FALSE(QFileInfo::exists(app() + "temp.mp3"));
  EXPECT_TRUE(QDir(recordDir() + "/Vorbis").entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_EQ(QDir(recordDir() + "/Vorbis").entryList({"Track*.mp3"}, QDir::Files).size(), 1)
      << "an Ogg stream without a title is recorded as Track";
}

TEST_F(RecordTest, AnEncoderThatEndsEarlyOrAWriterThatCannotWriteIsTold) {
  Station s;
  s.audio = mp3();
  testnet::StreamServer server([&](testnet::Connection& c) { s.serve(c); });
  // A "lame" in the program's folder (looked for first) that takes a little and gives up.
  const QString fake = write("lame", "#!/bin/sh\nhead -c 1000 >/dev/null\nexit 3\n");
  QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  TFormMyLirano& f = startRadio({{"Forced", QString::fromStdString(server.url("/live"))}}, 0, "1");
  ASSERT_TRUE(play(f, 1));
  click(f.BNetRadioRec);
  ASSERT_TRUE(f.state().Recording);
  // The mode timer notices the ended encoder.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.state().Recording; }, 20000));
  EXPECT_EQ(dialogs->lastMessage(), "The encoder lame ended before it wrote anything.\nNothing was recorded.\n(error code: 40)");
  EXPECT_EQ(f.BNetRadioRec->caption(), "=");
  EXPECT_TRUE(recorded().isEmpty()) << recorded().join(", ").toStdString();

  // The WAVE writer past the file size limit: the recording ends, what it wrote is kept.
  QFile::remove(fake);
  QTest::mouseClick(f.BNetRadioRec, Qt::RightButton);
  QRadioButton* wave = f.RecFormatItems[6];
  QTest::mouseClick(wave, Qt::LeftButton, Qt::NoModifier, QPoint(6, wave->height() / 2));
  click(f.RecSetOk);
  limitFileSize(200000);
  click(f.BNetRadioRec);
  ASSERT_TRUE(f.state().Recording);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.state().Recording; }, 30000));
  unlimitFileSize();
  const QString kept = recordDir() + "/Forced/Live Show.wav";
  EXPECT_EQ(dialogs->lastMessage(), "The WAVE writer ended before the recording was stopped.\nWhat it wrote is kept in\n" +
                                        kept + "\n(error code: 42)");
  const auto [codec, seconds] = probe(kept);
  EXPECT_EQ(codec, "pcm_s16le");
  EXPECT_GT(seconds, 0.5);
  EXPECT_EQ(recorded(), QStringList({"Forced/Live Show.wav"}));
}

TEST_F(RecordTest, TheModeStaysWhileRecordingAndStopOrClosingFinishTheFile) {
  Station s;
  s.audio = mp3();
  testnet::StreamServer server([&](testnet::Connection& c) { s.serve(c); });
  TFormMyLirano& f = startRadio({{"Forced", QString::fromStdString(server.url("/live"))}}, 0, "1");
  const QString folder = recordDir() + "/Forced/";
  ASSERT_TRUE(play(f, 1));
  click(f.BNetRadioRec);
  ASSERT_TRUE(f.state().Recording);
  // Neither pause nor a mode switch while recording.
  click(f.BnetRadioPause);
  EXPECT_EQ(dialogs->lastMessage(), "Record is started. Operation \"Pause\" is not allowed.");
  click(f.Image1);
  EXPECT_EQ(dialogs->lastMessage(), "Record in Process! Stop Record and try again.");
  EXPECT_EQ(f.state().CurrentMode, 2);
  EXPECT_TRUE(f.state().Recording);
  QTest::qWait(1500);
  // The stop button ends the recording; its file is complete. Then the mode can change.
  click(f.BNetRadioStop);
  EXPECT_FALSE(f.state().Recording);
  EXPECT_EQ(f.BNetRadioRec->caption(), "=");
  EXPECT_EQ(probe(folder + "Live Show.mp3").first, "mp3");
  click(f.Image1);
  EXPECT_NE(f.state().CurrentMode, 2);

  // Closing the player during a recording finishes the file too.
  click(f.Image1);
  click(f.Image1);
  ASSERT_EQ(f.state().CurrentMode, 2);
  const size_t messages = dialogs->messages.size();
  ASSERT_TRUE(play(f, 1));
  click(f.BNetRadioRec);
  ASSERT_TRUE(f.state().Recording);
  QTest::qWait(1500);
  closeForm();
  const auto [codec, seconds] = probe(folder + "Live Show001.mp3");
  EXPECT_EQ(codec, "mp3");
  EXPECT_GT(seconds, 0.5);
  EXPECT_EQ(recorded(), QStringList({"Forced/Live Show.mp3", "Forced/Live Show001.mp3"}));
  EXPECT_EQ(dialogs->messages.size(), messages);
}

}  // namespace
