// The remote control in the running player, for tests: a pseudo-terminal stands in for the receiver's
// serial port (the test reads what the player writes to it), and recorded edge timings are replayed
// through the port's edge path to the user-interface thread, since a pseudo-terminal has no
// carrier-detect line.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QTableWidget>

#include <map>
#include <set>

#include "platform/serial/SerialPort.h"
#include "player/remote/RemoteCommands.h"
#include "tests/player/PlayerFixture.h"

namespace remotetest {

using platform::serial::ReplayedEdges;
using platform::serial::SerialPort;
namespace commands = lirano::remote::commands;

// Codes as the receiver would time them: whole milliseconds between edges.
inline const std::vector<int> kCodeA = {1, 0, 1, 0, 1, 1, 0, 0, 1, 0};
inline const std::vector<int> kCodeB = {2, 0, 0, 1, 2, 0, 0, 1, 2, 0};
inline const std::vector<int> kCodeC = {1, 1, 1, 0, 0, 0, 1, 1, 1, 0};
inline const std::vector<int> kCodeD = {0, 2, 0, 2, 1, 1, 0, 2, 0, 2};

inline QString codeText(const std::vector<int>& ms) {
  QString text;
  for (int m : ms) text += QString::number(m) + ",";
  return text;
}

// One key press: the line was quiet before it, then the code's edges.
inline std::vector<int64_t> press(const std::vector<int>& ms, int64_t quietUs = 80'000) {
  std::vector<int64_t> intervals{quietUs};
  for (int m : ms) intervals.push_back(m * 1000 + 400);
  return intervals;
}

inline std::vector<int64_t> operator+(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class RemoteTest : public playertest::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    SerialPort::setEdgeSourceFactory([this] {
      auto source = std::make_unique<ReplayedEdges>();
      replay = source.get();
      return source;
    });
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
    terminal = QString::fromLocal8Bit(name);
  }
  void TearDown() override {
    PlayerTest::TearDown();
    SerialPort::setEdgeSourceFactory({});
    if (master >= 0) ::close(master);
    ::close(slave);
  }

  void settings(const QString& remoteLine) {
    QStringList lines(14, QString());
    lines[0] = app() + "Record";
    lines[4] = "1";  // Play Full Dir
    lines[5] = "0";  // Repeat off
    lines << remoteLine;
    write("Settings.ini", (lines.join("\r\n") + "\r\n").toStdString());
  }
  TFormMyLirano& startWithPort(const QString& power = "on", const QString& playerClass = QString()) {
    settings("1^" + terminal + "^" + power + "^" + (playerClass.isEmpty() ? QString() : playerClass + "^"));
    TFormMyLirano& f = start();
    f.show();
    return f;
  }
  void table(const std::map<int, QString>& codes, const std::set<int>& repeating = {}) {
    QStringList lines = commands::defaults();
    for (const auto& [command, code] : codes) lines[2 * command] = code;
    for (int command : repeating) lines[2 * command + 1] = "1";
    write("IRRCcomm.ini", (lines.join("\r\n") + "\r\n").toStdString());
  }

  // Everything the player wrote to the port so far.
  QByteArray received() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
  }
  // Waits until `needle` was written after what was taken before; returns what came up to its end.
  QByteArray waitFor(const QByteArray& needle, int ms = 8000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      const int at = received().indexOf(needle, taken);
      if (at >= 0) {
        const QByteArray part = bytes.mid(taken, at + needle.size() - taken);
        taken = at + static_cast<int>(needle.size());
        return part;
      }
      QTest::qWait(10);
    }
    ADD_FAILURE() << "not written: " << needle.toStdString() << "; written: " << bytes.mid(taken).toStdString();
    return {};
  }
  // What was written since the last waitFor, after letting the player run `ms`.
  QByteArray restAfter(int ms) {
    QTest::qWait(ms);
    const QByteArray part = received().mid(taken);
    taken = static_cast<int>(bytes.size());
    return part;
  }

  // Replays edges and waits until the player has handled them all, including the tick that finishes
  // the last code.
  void replayEdges(const std::vector<int64_t>& intervals) {
    ASSERT_NE(replay, nullptr);
    const int before = replay->finishedSequences();
    replay->play(intervals);
    auto& remote = form->remote();
    QTRY_VERIFY_WITH_TIMEOUT(replay->finishedSequences() > before && remote.port.pendingEdges() == 0 &&
                                 remote.receiver.code().isEmpty(),
                             8000);
  }

  void openSettings(TFormMyLirano& f) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), f.Image1->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(f.Image1, &event);
    ASSERT_FALSE(f.p_settings->isHidden());
  }
  void clickGridRow(TFormMyLirano& f, int row, bool twice = false) {
    QTableWidget* grid = f.sg_rcComm;
    grid->scrollToItem(grid->item(row, 0));
    const QPoint at = grid->visualItemRect(grid->item(row, 0)).center();
    if (twice) QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    else QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
  }
  // Fifteen (or `count`) short files in the list, nothing playing.
  void loadFiles(TFormMyLirano& f, int count) {
    for (int i = 1; i <= count; ++i) wave(QString("music/%1.wav").arg(i, 2, 10, QChar('0')).toStdString(), 3);
    f.DropFiles({app() + "music"});
    QTest::mouseClick(f.ButtonStop, Qt::LeftButton);
    ASSERT_EQ(f.ListBox1->count(), count);
  }

  int master = -1;
  int slave = -1;
  QString terminal;
  ReplayedEdges* replay = nullptr;
  QByteArray bytes;
  int taken = 0;
};

}  // namespace remotetest
