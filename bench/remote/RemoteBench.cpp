// Timed measurements of the receiver's serial port layer on a pseudo-terminal:
//  1. edge-to-handler latency: an edge source thread reports edges stamped when they happen (as the
//     modem-line watcher does when the kernel wakes it); the port hands them to the thread that owns
//     it, whose slot takes the time again. Median, 90th and 99th percentile and the largest.
//  2. CPU of the waiting thread while the port is open and idle: the modem-line watcher as it runs on
//     a pseudo-terminal (which has no modem lines, so it waits for a hang-up), and the 1 ms polling
//     that adapters without the kernel wait get (its line reads stood in for).
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/serial/SerialPort.h"

using namespace platform::serial;

namespace {

// Edges every `spacingUs`, stamped at the moment they are reported.
class PulseEdges : public EdgeSource {
 public:
  PulseEdges(int count, int spacingUs) : count_(count), spacingUs_(spacingUs) {}
  ~PulseEdges() override { stop(); }
  void start(int, Reports reports) override {
    thread_ = std::thread([this, reports] {
      bool level = false;
      auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      for (int i = 0; i < count_ && !stopping_; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(spacingUs_);
        level = !level;
        reports.edge({monotonicNs(), level});
      }
    });
  }
  void stop() override {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  int count_;
  int spacingUs_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct Pty {
  int master = -1, slave = -1;
  QString terminal;
  Pty() {
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) terminal = QString::fromLocal8Bit(name);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

void latency(int count, int spacingUs) {
  Pty pty;
  SerialPort::setEdgeSourceFactory([=] { return std::make_unique<PulseEdges>(count, spacingUs); });
  SerialPort port;
  if (!port.open(pty.terminal)) {
    std::printf("cannot open %s\n", qPrintable(pty.terminal));
    return;
  }
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(count));
  QObject::connect(&port, &SerialPort::carrierChanged, [&](qint64 timeNs, bool) {
    micros.push_back((monotonicNs() - timeNs) / 1000.0);
    if (static_cast<int>(micros.size()) == count) QCoreApplication::quit();
  });
  QTimer::singleShot(60000, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  port.close();
  SerialPort::setEdgeSourceFactory({});
  if (micros.empty()) return;
  std::printf("edge-to-handler latency, %zu edges %d us apart: median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n",
              micros.size(), spacingUs, percentile(micros, 0.5), percentile(micros, 0.9), percentile(micros, 0.99),
              percentile(micros, 1.0));
}

// CPU seconds of every thread of the process but the calling one.
double otherThreadsCpu() {
  const long ticks = sysconf(_SC_CLK_TCK);
  const QString self = QString::number(gettid());
  double seconds = 0;
  for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (task == self) continue;
    QFile stat("/proc/self/task/" + task + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) seconds += (fields[11].toDouble() + fields[12].toDouble()) / ticks;
  }
  return seconds;
}

void idleCpu(const char* what, std::unique_ptr<EdgeSource> source, int seconds) {
  Pty pty;
  auto* raw = source.release();
  SerialPort::setEdgeSourceFactory([raw] { return std::unique_ptr<EdgeSource>(raw); });
  SerialPort port;
  if (!port.open(pty.terminal)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double before = otherThreadsCpu();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double used = otherThreadsCpu() - before;
  const char* mode = "";
  if (auto* watcher = dynamic_cast<ModemLineWatcher*>(port.edgeSource())) {
    switch (watcher->mode()) {
      case ModemLineWatcher::Mode::KernelWait: mode = " (kernel wait)"; break;
      case ModemLineWatcher::Mode::Polling: mode = " (1 ms polling)"; break;
      case ModemLineWatcher::Mode::HangUpOnly: mode = " (no modem lines: waits for a hang-up)"; break;
      case ModemLineWatcher::Mode::Idle: break;
    }
  }
  std::printf("idle port, %s%s: %.3f ms CPU in %.1f s = %.4f %% of one core\n", what, mode, used * 1000, wall,
              100.0 * used / wall);
  port.close();
  SerialPort::setEdgeSourceFactory({});
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  latency(2000, 1000);
  latency(500, 15000);
  idleCpu("modem-line watcher", std::make_unique<ModemLineWatcher>(), 5);
  ModemLineAccess polled = ModemLineAccess::kernel();
  polled.waitForCarrierChange = [](int) { return -EINVAL; };
  polled.readLines = [](int, int& lines) {
    lines = 0;
    return 0;
  };
  idleCpu("modem-line watcher without the kernel wait", std::make_unique<ModemLineWatcher>(polled), 5);
  return 0;
}
