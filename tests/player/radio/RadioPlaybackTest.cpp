// Net Radio in the form: stations from a radio list played from a server on loopback by clicks on the
// station buttons, titles, pause and stop, the silence watchdog, the station settings panel, list
// loading and saving, and the station-number entry.
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTest>

#include <mutex>

#include "StreamServer.h"
#include "player/radio/RadioList.h"
#include "player/radio/TMyButton.h"
#include "tests/player/PlayerFixture.h"

namespace {

using namespace lirano::radio;

constexpr size_t kMetaInt = 8192;

class RadioTest : public playertest::PlayerTest {
 protected:
  bool useSoundServer() const override { return testenv::hasPulseAudio(); }

  // 128 kb/s MP3 of a tone, made once per test.
  std::string mp3() {
    const QString wav = wave("m/tone.wav", 4);
    const QString mp3 = app() + "m/tone.mp3";
    EXPECT_EQ(QProcess::execute("lame", {"--quiet", "-t", "-b", "128", "--cbr", wav, mp3}), 0);
    return testnet::readFile(mp3.toStdString());
  }

  // Net Radio as the first mode; stations as given (name, URL, proxy), the rest empty.
  TFormMyLirano& startRadio(const std::vector<std::array<QString, 3>>& stations) {
    QStringList list;
    for (const auto& s : stations) list << s[0] << s[1] << s[2];
    padRadioList(list);
    QDir().mkpath(app() + "RLists");
    QDir().mkpath(app() + "config");
    EXPECT_TRUE(writeRadioListFile(app() + "RLists/Lirano.rls", list, (app() + "config/user.key").toStdString()));
    write("Settings.ini", "/rec\r\n10\r\n\r\n\r\n1\r\n0\r\n0^4^\r\n\r\n0\r\n201\r\n");
    TFormMyLirano& f = start();
    EXPECT_EQ(f.state().CurrentMode, 2);
    return f;
  }

  static void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseClick(w, button); }
  static TMyButton* station(TFormMyLirano& f, int n) { return f.StationButtons[static_cast<size_t>(n - 1)]; }
};

// An ICY station whose title changes every `switchEvery` metadata blocks; `stop` makes it go quiet.
struct Station {
  std::string audio;
  std::atomic<bool> quiet{false};
  std::atomic<int> connections{0};
  void serve(testnet::Connection& c) {
    ++connections;
    if (!c.send("ICY 200 OK\r\nicy-name:Loopback FM\r\nicy-br:128,64\r\nicy-metaint:" + std::to_string(kMetaInt) +
                "\r\ncontent-type: audio/mpeg\r\n\r\n"))
      return;
    testnet::IcyWriter writer(audio, kMetaInt);
    // Song 1 through the burst, then a new song every four blocks (about 2 s).
    auto meta = [](size_t block) {
      if (block != 0 && (block < 30 || (block - 30) % 4 != 0)) return std::string();
      const size_t song = block == 0 ? 1 : 2 + (block - 30) / 4;
      return "StreamTitle='Song " + std::to_string(song) + "; the \"best\"';StreamUrl='';";
    };
    // A burst fills the player's buffer at once; then real time, until the plug is pulled.
    if (!c.send(writer.next(200 * 1024, meta))) return;
    auto next = std::chrono::steady_clock::now();
    while (!c.stopping()) {
      next += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(next);
      if (quiet) {
        c.hold();
        return;
      }
      if (!c.send(writer.next(800, meta))) return;
    }
  }
};

TEST_F(RadioTest, ClickOnAStationPlaysItWithNameBitRateAndChangingTitles) {
  Station s;
  s.audio = mp3();
  testnet::StreamServer server([&](testnet::Connection& c) { s.serve(c); });
  TFormMyLirano& f = startRadio({{"Loopback FM", QString::fromStdString(server.url("/live")), "none"}, {"Empty", "", ""}});
  EXPECT_EQ(f.Label22->caption(), "Lirano");
  EXPECT_EQ(station(f, 1)->toolTip(), "Loopback FM");
  EXPECT_EQ(station(f, 11)->geometry(), QRect(8, 30, 22, 22));

  click(station(f, 2));
  EXPECT_EQ(dialogs->lastMessage(), "Not URL for This Button.");

  click(station(f, 1));
  EXPECT_EQ(f.state().CurrentStation, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.state().RadioStream != 0; }, 20000)) << f.Label5->caption().toStdString();
  EXPECT_EQ(f.Label5->caption(), "Loopback FM");
  EXPECT_EQ(f.Label6->caption(), "bitrate: 128,64");  // after "bitrate: 128,64 kbps"
  EXPECT_EQ(f.Label4->caption(), "Song 1; the \"best\"");
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "Lirano/1.0.14");
  // Sound arrives (the meters move) and the next title replaces the first one.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.PBL->value() > 0; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label4->caption() == "Song 2; the \"best\""; }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.Caption() == "Song 2; the \"best\""; }, 2000));  // on the next tick
  EXPECT_TRUE(f.Label1->caption().startsWith("01   00:"));
  // The title turns blue with a hand under the mouse, and black again when it leaves.
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(f.Label4, &enter);
  EXPECT_EQ(f.Label4->styleSheet(), "color: blue;");
  EXPECT_EQ(f.Label4->cursor().shape(), Qt::PointingHandCursor);
  QApplication::sendEvent(f.Label4, &leave);
  EXPECT_EQ(f.Label4->styleSheet(), "color: black;");

  // Pause and resume by the button, then stop.
  click(f.BnetRadioPause);
  EXPECT_EQ(f.BnetRadioPause->Tag, 1);
  EXPECT_EQ(f.BnetRadioPause->caption(), "4");
  EXPECT_EQ(BASS_ChannelIsActive(f.state().RadioStream), static_cast<DWORD>(BASS_ACTIVE_PAUSED));
  click(f.BnetRadioPause);
  EXPECT_EQ(f.BnetRadioPause->Tag, 0);
  EXPECT_EQ(BASS_ChannelIsActive(f.state().RadioStream), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  click(f.BNetRadioStop);
  EXPECT_EQ(f.state().RadioStream, 0u);
  EXPECT_EQ(f.Caption(), "NR - Stop Loopback FM");
  EXPECT_EQ(f.Label5->caption(), "Not playing");
  EXPECT_EQ(f.Label4->caption(), "");
  EXPECT_EQ(f.Label1->caption(), "00   00:00");
}

TEST_F(RadioTest, SilenceReconnectsTheStationAndTwentyRetriesStopIt) {
  Station s;
  s.audio = mp3();
  testnet::StreamServer server([&](testnet::Connection& c) { s.serve(c); });
  TFormMyLirano& f = startRadio({{"Loopback FM", QString::fromStdString(server.url("/live")), ""}});
  click(station(f, 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.state().RadioStream != 0 && f.PBL->value() > 0; }, 20000));
  const HSTREAM first = f.state().RadioStream;
  // The plug is pulled: the stream plays out what it has and falls silent; the mode timer's ticks
  // count the silence and restart the station after 30 s of it.
  s.quiet = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return BASS_ChannelIsActive(first) == BASS_ACTIVE_STOPPED; }, 30000));
  s.quiet = false;
  f.Timer1->start(1);  // the mode timer runs fast: its 151 ticks of silence stand for 30 s
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.ReconnectCount == 1; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.state().RadioStream != 0 && f.state().RadioStream != first; }, 20000));
  EXPECT_EQ(f.ReconnectCount, 1);
  EXPECT_EQ(s.connections.load(), 2);
  // After twenty reconnects in a row the next silent period stops the radio.
  f.ReconnectCount = 20;
  s.quiet = true;  // silent again, and this time for good
  f.Timer1->start(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.state().RadioStream == 0; }, 60000));
  EXPECT_EQ(f.ReconnectCount, 0);
  EXPECT_EQ(f.state().RadioStream, 0u);
  EXPECT_EQ(f.Label5->caption(), "Not playing");
}

TEST_F(RadioTest, RefusedStationsReportTheirErrorAndPlayNothing) {
  testnet::StreamServer server([](testnet::Connection& c) {
    if (c.request().path() == "/local")
      c.send("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
    else
      c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  const QString longProxy = "user:" + QString(120, u'p') + "@127.0.0.1:1";
  TFormMyLirano& f = startRadio({{"Redirect", QString::fromStdString(server.url("/local")), "none"},
                                 {"Gone", QString::fromStdString(server.url("/gone")), "none"},
                                 {"Long proxy", QString::fromStdString(server.url("/x")), longProxy}});
  click(station(f, 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label5->caption().startsWith("Not playing. Can't play the stream."); }, 20000));
  EXPECT_TRUE(f.Label5->caption().endsWith(QString("(error code: %1)").arg(BASS_ERROR_PROTOCOL)));
  EXPECT_FALSE(f.Timer1->isActive());  // no reconnect follows a failed open
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.radio_->opening(); }, 5000));
  click(station(f, 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label5->caption().endsWith(QString("(error code: %1)").arg(BASS_ERROR_HTTP)); }, 20000));
  EXPECT_EQ(f.state().RadioStream, 0u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.radio_->opening(); }, 5000));
  click(station(f, 3));
  EXPECT_TRUE(dialogs->lastMessage().startsWith("The proxy text of this station is too long"));
}

TEST_F(RadioTest, StationSettingsPanelStoresNavigatesAndCopiesTheProxy) {
  TFormMyLirano& f = startRadio({{"One", "http://127.0.0.1:1/a", "user:pw@proxy:8080"}, {"Two", "http://127.0.0.1:1/b", "none"}});
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5));
  QApplication::sendEvent(station(f, 1), &menu);
  ASSERT_FALSE(f.p_radioSet->isHidden());
  EXPECT_EQ(f.p_radioSet->pos(), QPoint(16, 134));
  EXPECT_EQ(f.Label27->caption(), "Settings for Button 1");
  EXPECT_EQ(f.Ename->text(), "One");
  EXPECT_TRUE(f.ProxySetItems[0]->isChecked());
  EXPECT_TRUE(f.Eproxy->isEnabled());
  EXPECT_EQ(f.Eproxy->text(), "user:pw@proxy:8080");

  // ">" to station 2 without changes asks nothing; its proxy choice is "none".
  click(f.btn_for);
  EXPECT_TRUE(dialogs->messages.empty());
  EXPECT_EQ(f.p_radioSet->Tag, 2);
  EXPECT_TRUE(f.ProxySetItems[2]->isChecked());
  EXPECT_FALSE(f.Eproxy->isEnabled());
  // Edit the name, force encoding, use the system's proxy for all stations, Ok.
  f.show();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f, 5000));
  f.Ename->setFocus();
  QTest::keyClicks(f.Ename, " FM");
  click(f.ProxySetItems[1]);
  click(f.ChBoxForceRec);
  click(f.ChBoxSetDefaultProxy);
  click(f.BnetOk);
  EXPECT_TRUE(f.p_radioSet->isHidden());
  EXPECT_FALSE(f.ChBoxSetDefaultProxy->isChecked());
  EXPECT_EQ(f.state().RadioList[nameLine(2)], "Two FM");
  EXPECT_EQ(station(f, 2)->toolTip(), "Two FM");
  EXPECT_EQ(f.state().RadioList[kFlagLine], "01" + QString(28, u'0'));
  for (int n = 1; n <= 30; ++n) EXPECT_EQ(f.state().RadioList[proxyLine(n)], "");

  // "<" on station 1 does nothing; ">" on station 30 with a change asks, saves and stays.
  f.NetRadioButtonRClick(1, QPoint(40, 40));
  click(f.btn_back);
  EXPECT_EQ(f.p_radioSet->Tag, 1);
  f.NetRadioButtonRClick(30, QPoint(40, 40));
  f.Eurl->setFocus();
  QTest::keyClicks(f.Eurl, "http://x/");
  click(f.btn_for);
  EXPECT_EQ(dialogs->lastMessage(), "Save Settings for Button 30");
  EXPECT_EQ(f.state().RadioList[urlLine(30)], "http://x/");
  click(f.BNetSettingsClose);
  EXPECT_TRUE(f.p_radioSet->isHidden());

  // The list is written protected at close and read back the same.
  closeForm();
  auto back = readRadioListFile(app() + "RLists/Lirano.rls", (app() + "config/user.key").toStdString());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(nameLine(2)), "Two FM");
  EXPECT_EQ(back->at(kFlagLine), "01" + QString(28, u'0'));
}

TEST_F(RadioTest, ListsLoadAndSaveThroughLabel22AndTheNumberEntryPressesAStation) {
  TFormMyLirano& f = startRadio({{"First", "", ""}});
  // Another list file of exactly 90 lines.
  QStringList other;
  for (int i = 0; i < 90; ++i) other << (i == 0 ? "Other One" : "");
  write("RLists/Other.rls", other.join("\r\n").toStdString() + "\r\n");
  click(f.Label22);
  ASSERT_FALSE(f.btn_LoadRlst->isHidden());
  dialogs->openAnswers.push_back({app() + "RLists/Other.rls"});
  click(f.btn_LoadRlst);
  EXPECT_TRUE(f.btn_LoadRlst->isHidden());
  EXPECT_EQ(f.Label22->caption(), "Other");
  EXPECT_EQ(f.state().RadioListPath, app() + "RLists/Other.rls");
  EXPECT_EQ(f.state().RadioList.size(), 91);
  EXPECT_EQ(station(f, 1)->toolTip(), "Other One");
  click(f.Label22);
  dialogs->saveAnswers.push_back(app() + "RLists/Saved");
  click(f.btn_SaveRlst);
  EXPECT_EQ(f.Label22->caption(), "Saved");
  EXPECT_TRUE(QFile::exists(app() + "RLists/Saved.rls"));

  // 'p' asks for a number: 31 is refused, "abc" starts station 1 (which has no URL here).
  dialogs->inputAnswers.push_back(QString("31"));
  QTest::keyClick(&f, 'p');
  EXPECT_EQ(dialogs->lastMessage(), "Invalid Input!");
  dialogs->inputAnswers.push_back(QString("abc"));
  QTest::keyClick(&f, 'p');
  EXPECT_EQ(f.state().CurrentStation, 1);
  EXPECT_EQ(dialogs->lastMessage(), "Not URL for This Button.");
}

}  // namespace
