// The serial port layer on pseudo-terminals (which have no modem lines): settings, refusal of what is
// not a terminal, asynchronous and waited writes, a port that goes away, edge delivery on the owner's
// thread, the watcher's waiting logic over a stand-in for the kernel's modem-line calls, and the list.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>

#include "CoreApp.h"
#include "TempDir.h"
#include "platform/serial/PortList.h"
#include "platform/serial/SerialPort.h"

namespace {

using namespace platform::serial;

using testenv::coreApp;

// A pseudo-terminal pair: the port opens the terminal side; the test reads and closes the other side.
struct Pty {
  int master = -1;
  QString terminal;
  Pty() {
    int slave = -1;
    char name[256];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    terminal = QString::fromLocal8Bit(name);
    ::close(slave);
    // The terminal side is kept open by the port; reads of this side wait for it.
  }
  ~Pty() { closeMaster(); }
  void closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  // Reads what arrived, waiting up to `ms` for the first byte.
  QByteArray read(int ms = 2000) {
    QByteArray out;
    pollfd fd{master, POLLIN, 0};
    while (::poll(&fd, 1, out.isEmpty() ? ms : 50) > 0 && (fd.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, n);
    }
    return out;
  }
};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { coreApp(); }
  void TearDown() override { SerialPort::setEdgeSourceFactory({}); }
};

TEST_F(SerialPortTest, OpensATerminalAt9600Baud8N1WithoutFlowControl) {
  Pty pty;
  SerialPort port;
  QString error;
  ASSERT_TRUE(port.open(pty.terminal, &error)) << error.toStdString();
  EXPECT_TRUE(port.isOpen());
  termios settings{};
  ASSERT_EQ(tcgetattr(pty.master, &settings), 0);  // the pair shares the terminal side's settings
  EXPECT_EQ(cfgetospeed(&settings), B9600);
  EXPECT_EQ(cfgetispeed(&settings), B9600);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
  // Exclusive: a second opening is refused (the system administrator may open it anyway).
  SerialPort second;
  if (geteuid() != 0) {
    EXPECT_FALSE(second.open(pty.terminal, &error));
  }
  second.close();
  port.close();
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(second.open(pty.terminal, &error)) << error.toStdString();
}

TEST_F(SerialPortTest, RefusesWhatIsNotATerminalAndLeavesItAlone) {
  testenv::TempDir dir;
  const QString file = QString::fromStdString(dir.write("Settings.ini", "keep me").string());
  SerialPort port;
  QString error;
  EXPECT_FALSE(port.open(file, &error));
  EXPECT_EQ(error, "not a serial port");
  EXPECT_FALSE(port.write("#1"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "keep me");
  EXPECT_FALSE(port.open(QString::fromStdString(dir.str()) + "/missing", &error));
  EXPECT_FALSE(port.open(QString(), &error));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.str()) + "/missing"));
}

TEST_F(SerialPortTest, WritesAsynchronouslyReportsDoneAndRefusesAWriteWhileOneIsGoing) {
  Pty pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.terminal));
  QSignalSpy done(&port, &SerialPort::writeDone);
  ASSERT_TRUE(port.write("#c"));
  EXPECT_EQ(pty.read(), "#c");
  ASSERT_TRUE(done.wait(2000));
  EXPECT_FALSE(port.writeInProgress());

  // More than the terminal buffers: the write stays in progress until the other side reads.
  const QByteArray big(256 * 1024, 'x');
  ASSERT_TRUE(port.write(big));
  QTest::qWait(50);
  EXPECT_TRUE(port.writeInProgress());
  EXPECT_FALSE(port.write("#1"));  // dropped, as the receiver's protocol expects
  QByteArray received;
  while (received.size() < big.size()) {
    const QByteArray chunk = pty.read();
    ASSERT_FALSE(chunk.isEmpty());
    received += chunk;
  }
  EXPECT_EQ(received, big);
  ASSERT_TRUE(done.wait(2000));
  EXPECT_EQ(done.count(), 2);
  EXPECT_TRUE(port.writeAndWait("#0"));
  EXPECT_EQ(pty.read(), "#0");
  QTest::qWait(20);
  EXPECT_EQ(done.count(), 2);  // a waited write has no write-done
}

TEST_F(SerialPortTest, APortThatGoesAwayClosesWithAMessage) {
  Pty pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.terminal));
  auto* watcher = dynamic_cast<ModemLineWatcher*>(port.edgeSource());
  ASSERT_NE(watcher, nullptr);
  QTRY_COMPARE(watcher->mode(), ModemLineWatcher::Mode::HangUpOnly);  // no modem lines here
  QSignalSpy lost(&port, &SerialPort::lost);
  pty.closeMaster();
  ASSERT_TRUE(lost.wait(3000));
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(lost.first().first().toString().contains(pty.terminal));
  EXPECT_FALSE(port.write("#1"));
}

TEST_F(SerialPortTest, ReplayedEdgesReachTheOwnersThreadStampedAtTheirOwnTimes) {
  ReplayedEdges* replay = nullptr;
  SerialPort::setEdgeSourceFactory([&replay] {
    auto source = std::make_unique<ReplayedEdges>();
    replay = source.get();
    return source;
  });
  Pty pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.terminal));
  ASSERT_NE(replay, nullptr);
  std::vector<qint64> times;
  std::vector<bool> levels;
  bool onOwnerThread = true;
  QObject::connect(&port, &SerialPort::carrierChanged, [&](qint64 time, bool level) {
    onOwnerThread = onOwnerThread && QThread::currentThread() == coreApp().thread();
    times.push_back(time);
    levels.push_back(level);
  });
  const std::vector<int64_t> intervals = {20000, 560, 1690, 560, 15000, 9000};
  replay->play(intervals);
  EXPECT_GT(port.pendingEdges(), 0);
  QTRY_COMPARE(times.size(), intervals.size());
  EXPECT_EQ(port.pendingEdges(), 0);
  EXPECT_TRUE(onOwnerThread);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_EQ(times[i] - times[i - 1], intervals[i] * 1000) << i;
    EXPECT_NE(levels[i], levels[i - 1]);
  }
  // Edges of an opening that was closed are not delivered after it: they are queued for the owner's
  // thread (no event loop turns meanwhile) before the port closes.
  const int finished = replay->finishedSequences();
  replay->play({0, 0, 0});
  for (int waited = 0; replay->finishedSequences() == finished && waited < 2000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  port.close();
  const size_t seen = times.size();
  QTest::qWait(80);
  EXPECT_EQ(times.size(), seen);
}

// A stand-in for the kernel: a carrier line the test flips, and a kernel wait that blocks in a real
// system call (so that stopping must interrupt it).
struct FakeLines {
  std::atomic<int> lines{0};
  std::atomic<int> count{0};
  std::atomic<bool> waitSupported{true};
  int pipe[2] = {-1, -1};
  FakeLines() { EXPECT_EQ(::pipe(pipe), 0); }
  ~FakeLines() {
    ::close(pipe[0]);
    ::close(pipe[1]);
  }
  void flip(int times) {
    for (int i = 0; i < times; ++i) lines ^= TIOCM_CD;
    count += times;
    const char c = 1;
    EXPECT_EQ(::write(pipe[1], &c, 1), 1);
  }
  ModemLineAccess access() {
    ModemLineAccess a;
    a.waitForCarrierChange = [this](int) {
      if (!waitSupported) return -EINVAL;
      pollfd fd{pipe[0], POLLIN, 0};
      if (::poll(&fd, 1, -1) < 0) return -errno;
      char c;
      return ::read(pipe[0], &c, 1) == 1 ? 0 : -EIO;
    };
    a.readLines = [this](int, int& l) {
      l = lines.load();
      return 0;
    };
    a.readCount = [this](int, int& c) {
      c = count.load();
      return 0;
    };
    return a;
  }
};

struct Collected {
  std::mutex mutex;
  std::vector<CarrierEdge> edges;
  std::vector<std::string> losses;
  EdgeSource::Reports reports() {
    EdgeSource::Reports r;
    r.edge = [this](const CarrierEdge& e) {
      std::lock_guard lock(mutex);
      edges.push_back(e);
    };
    r.lost = [this](const std::string& why) {
      std::lock_guard lock(mutex);
      losses.push_back(why);
    };
    return r;
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return edges.size();
  }
  size_t lossCount() {
    std::lock_guard lock(mutex);
    return losses.size();
  }
};

TEST_F(SerialPortTest, TheKernelWaitReportsEveryCountedChangeAndStopsWhileBlocked) {
  Pty pty;
  const int terminal = ::open(pty.terminal.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  FakeLines lines;
  Collected collected;
  ModemLineWatcher watcher(lines.access());
  watcher.start(terminal, collected.reports());
  QTRY_COMPARE(watcher.mode(), ModemLineWatcher::Mode::KernelWait);
  lines.flip(1);
  QTRY_COMPARE(collected.size(), 1u);
  lines.flip(3);  // three changes before the thread woke: three edges, ending at the line's new level
  QTRY_COMPARE(collected.size(), 4u);
  {
    std::lock_guard lock(collected.mutex);
    EXPECT_TRUE(collected.edges[0].carrier);
    EXPECT_FALSE(collected.edges[1].carrier);
    EXPECT_TRUE(collected.edges[2].carrier);
    EXPECT_FALSE(collected.edges[3].carrier);
    EXPECT_EQ(collected.edges[1].timeNs, collected.edges[3].timeNs);
  }
  watcher.stop();  // the thread sits in the blocking wait
  EXPECT_EQ(watcher.mode(), ModemLineWatcher::Mode::Idle);
  EXPECT_TRUE(collected.losses.empty());
  ::close(terminal);
}

TEST_F(SerialPortTest, WithoutTheKernelWaitTheLinesArePolledAndAHangUpIsSeen) {
  Pty pty;
  const int terminal = ::open(pty.terminal.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  FakeLines lines;
  lines.waitSupported = false;
  Collected collected;
  ModemLineWatcher watcher(lines.access());
  watcher.start(terminal, collected.reports());
  QTRY_COMPARE(watcher.mode(), ModemLineWatcher::Mode::Polling);
  lines.lines = TIOCM_CD;
  QTRY_COMPARE(collected.size(), 1u);
  lines.lines = 0;
  QTRY_COMPARE(collected.size(), 2u);
  pty.closeMaster();
  QTRY_VERIFY(collected.lossCount() > 0);
  watcher.stop();
  ::close(terminal);
}

TEST_F(SerialPortTest, ThePortListHasTheSerialDevicesWithTheirStableNames) {
  testenv::TempDir root;
  for (const char* name : {"dev/ttyS0", "dev/ttyS1", "dev/ttyS10", "dev/ttyS2", "dev/ttyUSB0", "dev/ttyACM0",
                           "dev/tty1", "dev/ttyUSB1", "dev/console"})
    root.write(name, "");
  root.write("sys/class/tty/ttyS0/type", "4\n");
  root.write("sys/class/tty/ttyS1/type", "0\n");  // a node without a UART behind it
  root.write("sys/class/tty/ttyS2/type", "4\n");
  root.write("sys/class/tty/ttyS10/type", "4\n");
  const QString dev = QString::fromStdString(root.str()) + "/dev";
  QDir().mkpath(dev + "/serial/by-id");
  QFile::link("../../ttyUSB1", dev + "/serial/by-id/usb-FTDI_FT232R_IR-if00-port0");
  const auto ports = listPorts(dev, QString::fromStdString(root.str()) + "/sys");
  QStringList names;
  for (const auto& port : ports) names << port.name.mid(dev.size() + 1);
  EXPECT_EQ(names, QStringList({"ttyS0", "ttyS2", "ttyS10", "ttyUSB0", "serial/by-id/usb-FTDI_FT232R_IR-if00-port0",
                                "ttyACM0"}));
  EXPECT_EQ(ports[4].device, dev + "/ttyUSB1");
}

}  // namespace
