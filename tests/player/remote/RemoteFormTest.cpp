// The remote control in the running player, driven through a pseudo-terminal and replayed edges
// (RemoteFixture.h): what it writes to the receiver, learning, the look-up and the commands.
#include <QFile>
#include <QRadioButton>
#include <QRegularExpression>

#include "tests/player/remote/RemoteFixture.h"

namespace {

using namespace remotetest;

TEST_F(RemoteTest, StartAndCloseTellTheReceiver) {
  TFormMyLirano& f = startWithPort("on");
  EXPECT_EQ(waitFor("#c"), "#1#3#c");
  EXPECT_EQ(waitFor("Audio Files"), "Lirano Mode ->  Audio Files");
  EXPECT_FALSE(f.Label32->isHidden());
  EXPECT_TRUE(f.Label32->styleSheet().contains("red"));
  closeForm();
  QByteArray goodBye = waitFor("#cClose Lirano at ");
  goodBye += restAfter(300);
  EXPECT_TRUE(QRegularExpression("^#0#2#cClose Lirano at \\d\\d.\\d\\d.\\d\\d \\d\\d.\\d\\d$")
                  .match(QString::fromLatin1(goodBye))
                  .hasMatch())
      << goodBye.toStdString();
  // The receiver was on: its command table is saved, 120 lines.
  QFile saved(app() + "IRRCcomm.ini");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll().count("\r\n"), 120);
  EXPECT_EQ(settingsLines().value(14), "1^" + terminal + "^on^");
}

TEST_F(RemoteTest, AnOutletSavedOffIsSwitchedOffAtStartAndTheGlyphToggles) {
  TFormMyLirano& f = startWithPort("off");
  EXPECT_EQ(waitFor("#3"), "#0#3");
  EXPECT_TRUE(f.Label32->styleSheet().contains("grey"));
  QTest::mouseClick(f.Label32, Qt::LeftButton);
  EXPECT_EQ(waitFor("#1"), "#1");
  EXPECT_EQ(f.state().PowerState, "on");
  f.WMHotKey(5);
  EXPECT_EQ(waitFor("#0"), "#0");
  EXPECT_TRUE(f.Label32->styleSheet().contains("grey"));
  f.WMHotKey(6);
  EXPECT_EQ(waitFor("#1"), "#1");
  EXPECT_EQ(f.state().PowerState, "on");
}

TEST_F(RemoteTest, AKeyIsLearnedIntoTheSelectedRowAndThenActs) {
  TFormMyLirano& f = startWithPort();
  loadFiles(f, 3);
  const QString stopped = f.Caption();
  openSettings(f);
  EXPECT_EQ(f.sg_rcComm->item(3, 0)->text(), "Play");
  // No row chosen yet: the key press teaches nothing.
  f.sg_rcComm->clearSelection();
  f.sg_rcComm->setCurrentCell(-1, -1);
  replayEdges(press(kCodeA));
  EXPECT_EQ(commands::find(f.state().IrCommands, codeText(kCodeA)), -1);
  clickGridRow(f, 3);
  replayEdges(press(kCodeA));
  EXPECT_EQ(f.sg_rcComm->item(3, 1)->text(), "Now Programmed");
  EXPECT_EQ(f.state().IrCommands[6], codeText(kCodeA));
  EXPECT_EQ(f.Caption(), stopped);  // learning executes nothing
  // The other set's row 3 ("Pause" of the other player) is command 32.
  QTest::mouseClick(f.rb_mplayer, Qt::LeftButton);
  EXPECT_EQ(f.sg_rcComm->item(2, 0)->text(), "Pause");
  clickGridRow(f, 2);
  replayEdges(press(kCodeB));
  EXPECT_EQ(f.state().IrCommands[64], codeText(kCodeB));
  QTest::mouseClick(f.BordClose, Qt::LeftButton);
  // With the panel closed the code plays the selected line.
  f.ListBox1->setCurrentRow(1);
  replayEdges(press(kCodeA));
  EXPECT_EQ(f.Caption(), "Play " + f.ListBox1->item(1)->text());
}

TEST_F(RemoteTest, HeldKeysChatterAndPauses) {
  table({{1, codeText(kCodeA)}, {2, codeText(kCodeB)}});
  TFormMyLirano& f = startWithPort();
  f.TrackBar1->setValue(30);
  // A press and its repeat 150 ms later: "Volume +" does not repeat, so it acts once.
  replayEdges(press(kCodeA) + press(kCodeA, 150'000 - 9'000));
  EXPECT_EQ(f.TrackBar1->value(), 31);
  // Double-clicking the row makes it repeat; a held key then acts on every code.
  openSettings(f);
  clickGridRow(f, 1);
  clickGridRow(f, 1, true);
  EXPECT_EQ(f.sg_rcComm->item(1, 2)->text(), "Yes");
  EXPECT_EQ(f.state().IrCommands[3], "1");
  QTest::mouseClick(f.BordClose, Qt::LeftButton);
  QTest::qWait(450);  // the guard counts from the last command that does not repeat
  replayEdges(press(kCodeA) + press(kCodeA, 110'000) + press(kCodeA, 110'000));
  EXPECT_EQ(f.TrackBar1->value(), 34);
  // A chattering line produces no command; after a 15 ms gap the next code is read whole.
  std::vector<int64_t> chatter(3000, 1000);
  const auto codeB = press(kCodeB);
  replayEdges(std::vector<int64_t>{50'000} + chatter + std::vector<int64_t>{15'000} +
              std::vector<int64_t>(codeB.begin() + 1, codeB.end()));
  EXPECT_EQ(f.TrackBar1->value(), 33);
  // A code cut by a 15 ms gap is two unknown codes.
  const auto halfA = std::vector<int>(kCodeA.begin(), kCodeA.begin() + 5);
  const auto halfB = std::vector<int>(kCodeB.begin() + 5, kCodeB.end());
  QTest::qWait(450);
  replayEdges(press(halfA) + press(halfB, 15'000));
  EXPECT_EQ(f.TrackBar1->value(), 33);
}

TEST_F(RemoteTest, TwoDigitEntryAndSingleDigits) {
  table({{18, codeText(kCodeA)}, {9, codeText(kCodeB)}, {10, codeText(kCodeC)}, {11, codeText(kCodeD)}});
  TFormMyLirano& f = startWithPort();
  loadFiles(f, 15);
  replayEdges(press(kCodeA) + press(kCodeB, 700'000) + press(kCodeC, 700'000));  // ">=10", "1", "2"
  EXPECT_EQ(f.ListBox1->currentRow(), 11);
  EXPECT_EQ(f.Caption(), "Play " + f.ListBox1->item(11)->text());
  QTest::qWait(450);
  replayEdges(press(kCodeD));  // "3"
  EXPECT_EQ(f.Caption(), "Play " + f.ListBox1->item(2)->text());
}

TEST_F(RemoteTest, ANumberPastTheListPlaysNothing) {
  table({{18, codeText(kCodeA)}, {9, codeText(kCodeB)}, {10, codeText(kCodeC)}});
  TFormMyLirano& f = startWithPort();
  loadFiles(f, 8);
  const QString caption = f.Caption();
  replayEdges(press(kCodeA) + press(kCodeB, 700'000) + press(kCodeC, 700'000));
  EXPECT_EQ(f.Caption(), caption);
}

TEST_F(RemoteTest, InNetRadioDigitsAndStepsStartStations) {
  // One code per command: the last two intervals tell them apart.
  auto code = [](int command) { return std::vector<int>{1, 0, 1, 0, 1, 1, 0, 0, command / 10, command % 10}; };
  const int mode = 19, tenOrMore = 18, next = 6, previous = 7;
  auto digit = [](int d) { return 8 + d; };
  std::map<int, QString> codes;
  for (int command : {mode, tenOrMore, next, previous, digit(0), digit(1), digit(3), digit(5)})
    codes[command] = codeText(code(command));
  table(codes);
  TFormMyLirano& f = startWithPort();
  auto pressKeys = [&](std::initializer_list<int> commands) {
    std::vector<int64_t> edges;
    for (int command : commands) edges = edges + press(code(command), 700'000);
    replayEdges(edges);
  };
  pressKeys({mode, mode});
  ASSERT_EQ(f.state().CurrentMode, 2);
  pressKeys({digit(5)});
  EXPECT_EQ(f.state().CurrentStation, 5);
  pressKeys({digit(0)});  // no station 0
  EXPECT_EQ(f.state().CurrentStation, 5);
  pressKeys({tenOrMore, digit(3), digit(0)});
  EXPECT_EQ(f.state().CurrentStation, 30);
  pressKeys({next});  // there is no station 31
  EXPECT_EQ(f.state().CurrentStation, 30);
  pressKeys({previous});
  EXPECT_EQ(f.state().CurrentStation, 29);
  pressKeys({digit(1), previous});
  EXPECT_EQ(f.state().CurrentStation, 1);
}

TEST_F(RemoteTest, TheDisplayShowsPagesAndAPowerCommandIsNotLostBehindThem) {
  table({{22, codeText(kCodeA)}});
  TFormMyLirano& f = startWithPort();
  waitFor("Audio Files");
  f.ShowOsd("0123456789abcdefGHIJKLMNOPQRSTUVwxyz");
  QTest::mouseClick(f.Label32, Qt::LeftButton);  // while the page is still being written
  EXPECT_EQ(waitFor("#0"), "#c0123456789abcdefGHIJKLMNOPQRSTUV#0");
  replayEdges(press(kCodeA));  // "Repeat"
  EXPECT_TRUE(f.ChBoxRep->isChecked());
  EXPECT_EQ(waitFor("Mode ->  "), "#c<Repeat = True> Lirano Mode ->  ");
}

TEST_F(RemoteTest, SwitchingTheReceiverOffClosesThePortAndKeepsTheOutletState) {
  TFormMyLirano& f = startWithPort("on");
  waitFor("Audio Files");
  openSettings(f);
  EXPECT_EQ(f.cbox_comPort->currentText(), terminal);  // a port outside the scan stays as typed
  f.cb_useIRRC->setChecked(false);
  QTest::mouseClick(f.BordOk, Qt::LeftButton);
  EXPECT_FALSE(f.remote().port.isOpen());
  EXPECT_TRUE(f.Label32->isHidden());
  EXPECT_EQ(f.state().PowerState, "on");
  f.ShowOsd("not for the receiver");
  closeForm();
  EXPECT_EQ(restAfter(300), "");
  EXPECT_EQ(settingsLines().value(14), "0^" + terminal + "^on^");
}

TEST_F(RemoteTest, ARestartLeavesTheOutletAlone) {
  TFormMyLirano& f = startWithPort("on");
  waitFor("Audio Files");
  f.RestartPlayer();
  const QByteArray goodBye = waitFor("#cClose Lirano at ");
  EXPECT_EQ(goodBye, "#2#cClose Lirano at ");
}

TEST_F(RemoteTest, APortThatDisappearsClosesWithAMessage) {
  TFormMyLirano& f = startWithPort();
  waitFor("Audio Files");
  replay->disappear();
  QTRY_VERIFY(!f.remote().port.isOpen());
  EXPECT_TRUE(f.Label32->isHidden());
  EXPECT_TRUE(dialogs->lastMessage().contains(terminal)) << dialogs->lastMessage().toStdString();
  closeForm();
  EXPECT_EQ(restAfter(300), "");
}

TEST_F(RemoteTest, WithTheRealWatcherAPulledPortIsNoticed) {
  SerialPort::setEdgeSourceFactory({});
  TFormMyLirano& f = startWithPort();
  waitFor("Audio Files");
  ::close(master);
  master = -1;
  QTRY_VERIFY_WITH_TIMEOUT(!f.remote().port.isOpen(), 5000);
  EXPECT_TRUE(dialogs->lastMessage().contains("gone"));
}

}  // namespace
