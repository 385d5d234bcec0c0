/*
 * Counts minutes down on ticks numbered by the caller, and separately holds an action back while a
 * busy test says true. start() arms what tick() advances; run() leaves a postponed action to
 * check(), which the poll timer calls until the test says false.
 */
#include "player/sleep/SleepTimer.h"

namespace lirano::sleep {

int SleepTimer::minutesFromText(const QString& text) {
  bool ok = false;
  const int minutes = text.trimmed().toInt(&ok);
  return ok && minutes >= kSmallestMinutes ? minutes : kSmallestMinutes;
}

int SleepTimer::start(const QString& text) {
  minutesLeft_ = minutesFromText(text);
  running_ = true;
  return minutesLeft_;
}

SleepTimer::Tick SleepTimer::tick(int tickCount) {
  if (!running_ || tickCount % kTicksPerMinute != 0) return Tick::Idle;
  if (--minutesLeft_ > 0) return Tick::Counted;
  running_ = false;
  return Tick::Ended;
}

WhenIdle::WhenIdle(std::function<bool()> busy, int pollMs, QObject* parent) : QObject(parent), busy_(std::move(busy)) {
  timer_.setInterval(pollMs);
  connect(&timer_, &QTimer::timeout, this, [this] { check(); });
}

bool WhenIdle::run(std::function<void()> action) {
  action_ = std::move(action);
  if (busy_()) {
    timer_.start();
    return false;
  }
  timer_.stop();
  // The member is emptied before the call, so an action that itself calls run() does not have its
  // new request wiped afterwards.
  auto now = std::move(action_);
  action_ = nullptr;
  now();
  return true;
}

void WhenIdle::cancel() {
  timer_.stop();
  action_ = nullptr;
}

void WhenIdle::check() {
  if (busy_()) return;
  timer_.stop();
  auto now = std::move(action_);
  action_ = nullptr;
  if (now) now();
}

}  // namespace lirano::sleep
