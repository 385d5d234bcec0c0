#include "platform/serial/EdgeSource.h"

#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace platform::serial {

namespace {

// A signal with an empty handler, installed without SA_RESTART: sent to the watcher thread, it ends a
// blocking TIOCMIWAIT with EINTR, which is the only way to leave that wait before the line changes.
int wakeSignal() { return SIGRTMIN + 4; }

void installWakeSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(wakeSignal(), &action, nullptr);
  });
}

int ioctlResult(int result) { return result < 0 ? -errno : 0; }

// The driver has no such request (pseudo-terminals, some adapters).
bool unsupported(int error) { return error == -EINVAL || error == -ENOTTY || error == -ENOSYS || error == -EOPNOTSUPP; }

std::string errorText(int error) {
  char buffer[128];
  return strerror_r(-error, buffer, sizeof buffer);
}

constexpr int kMostChangesPerWake = 64;  // a line that flutters faster than we wake is reported in bounded bursts

}  // namespace

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

ModemLineAccess ModemLineAccess::kernel() {
  ModemLineAccess access;
  access.waitForCarrierChange = [](int fd) { return ioctlResult(ioctl(fd, TIOCMIWAIT, TIOCM_CD)); };
  access.readLines = [](int fd, int& lines) { return ioctlResult(ioctl(fd, TIOCMGET, &lines)); };
  access.readCount = [](int fd, int& changes) {
    serial_icounter_struct count{};
    const int result = ioctlResult(ioctl(fd, TIOCGICOUNT, &count));
    if (result == 0) changes = count.dcd;
    return result;
  };
  return access;
}

// ---- the real watcher ----

ModemLineWatcher::ModemLineWatcher(ModemLineAccess access) : access_(std::move(access)) {}

ModemLineWatcher::~ModemLineWatcher() { stop(); }

void ModemLineWatcher::start(int fd, Reports reports) {
  stop();
  installWakeSignal();
  fd_ = fd;
  reports_ = std::move(reports);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  stopping_ = false;
  finished_ = false;
  thread_ = std::thread([this] { run(); });
}

void ModemLineWatcher::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const uint64_t one = 1;
  if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
    // the eventfd cannot be full here; the signal below wakes the thread anyway
  }
  // A signal that arrives just before the thread enters the kernel wait is lost, so it is repeated
  // until the thread has left.
  while (!finished_.load()) {
    pthread_kill(thread_.native_handle(), wakeSignal());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  mode_ = Mode::Idle;
}

void ModemLineWatcher::run() {
  int lines = 0;
  const int result = access_.readLines(fd_, lines);
  if (unsupported(result)) {
    runHangUpOnly();
  } else if (result < 0) {
    reportLoss(errorText(result));
  } else {
    runKernelWait(lines);
  }
  finished_ = true;
}

void ModemLineWatcher::runKernelWait(int lines) {
  mode_ = Mode::KernelWait;
  bool level = (lines & TIOCM_CD) != 0;
  int count = 0;
  bool counted = access_.readCount(fd_, count) == 0;
  while (!stopping_) {
    const int result = access_.waitForCarrierChange(fd_);
    const int64_t now = monotonicNs();
    if (stopping_) return;
    if (result == -EINTR) continue;
    if (unsupported(result)) {
      runPolling(level ? TIOCM_CD : 0);
      return;
    }
    int newLines = 0;
    const int read = result < 0 ? result : access_.readLines(fd_, newLines);
    if (read < 0) {
      reportLoss(errorText(read));
      return;
    }
    const bool newLevel = (newLines & TIOCM_CD) != 0;
    int changes = newLevel != level ? 1 : 2;  // woken with the level unchanged: it went and came back
    int newCount = 0;
    if (counted && access_.readCount(fd_, newCount) == 0) {
      changes = newCount - count;
      count = newCount;
    }
    if (changes <= 0) continue;
    changes = std::min(changes, kMostChangesPerWake);
    // Edges that came together share the moment of waking; their levels alternate into the new one.
    for (int i = 0; i < changes; ++i) {
      const bool after = (changes - 1 - i) % 2 == 0 ? newLevel : !newLevel;
      reports_.edge({now, after});
    }
    level = newLevel;
  }
}

void ModemLineWatcher::runPolling(int lines) {
  mode_ = Mode::Polling;
  bool level = (lines & TIOCM_CD) != 0;
  while (!stopping_) {
    if (hungUp(1)) {
      reportLoss("the device hung up");
      return;
    }
    if (stopping_) return;
    int now = 0;
    const int result = access_.readLines(fd_, now);
    const int64_t time = monotonicNs();
    if (result < 0) {
      reportLoss(errorText(result));
      return;
    }
    if (((now & TIOCM_CD) != 0) != level) {
      level = !level;
      reports_.edge({time, level});
    }
  }
}

void ModemLineWatcher::runHangUpOnly() {
  mode_ = Mode::HangUpOnly;
  while (!stopping_) {
    if (hungUp(-1)) {
      reportLoss("the device hung up");
      return;
    }
  }
}

bool ModemLineWatcher::hungUp(int timeoutMs) {
  pollfd fds[2] = {{fd_, 0, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (ready <= 0) return false;
  return (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && !stopping_;
}

void ModemLineWatcher::reportLoss(const std::string& why) {
  if (!stopping_ && reports_.lost) reports_.lost(why);
}

// ---- replayed edges ----

ReplayedEdges::~ReplayedEdges() { stop(); }

void ReplayedEdges::start(int, Reports reports) {
  stop();
  reports_ = std::move(reports);
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    disappear_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void ReplayedEdges::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard lock(mutex_);
  queue_.clear();
  nextDue_ = 0;
}

int ReplayedEdges::edgesAnnounced() const {
  const int64_t due = nextDue_.load();
  return due != 0 && due - monotonicNs() < 50'000'000 ? 1 : 0;
}

void ReplayedEdges::play(std::vector<int64_t> intervalsUs) {
  {
    std::lock_guard lock(mutex_);
    // Announced at once, not only when the replay thread gets to it.
    if (nextDue_ == 0 && !intervalsUs.empty()) nextDue_ = monotonicNs() + intervalsUs.front() * 1000;
    queue_.push_back(std::move(intervalsUs));
  }
  wake_.notify_all();
}

void ReplayedEdges::disappear() {
  {
    std::lock_guard lock(mutex_);
    disappear_ = true;
  }
  wake_.notify_all();
}

void ReplayedEdges::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || disappear_ || !queue_.empty(); });
    if (stopping_) return;
    if (disappear_ && queue_.empty()) {
      lock.unlock();
      if (reports_.lost) reports_.lost("the device was removed");
      return;
    }
    std::vector<int64_t> intervals = std::move(queue_.front());
    queue_.pop_front();
    const int64_t begin = monotonicNs();
    int64_t offset = 0;
    for (const int64_t us : intervals) {
      offset += us * 1000;
      const int64_t due = begin + offset;
      nextDue_ = due;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(due - monotonicNs());
      if (wake_.wait_until(lock, deadline, [this] { return stopping_; })) return;
      level_ = !level_;
      const CarrierEdge edge{due, level_};
      lock.unlock();
      reports_.edge(edge);  // counted as pending by the receiver before the next one is announced
      lock.lock();
    }
    nextDue_ = 0;
    ++finished_;
  }
}

}  // namespace platform::serial
