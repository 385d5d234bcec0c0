// The sleep timer's rules apart from the form: the minutes taken from the edit's text, and the
// countdown on the playback tick's count (one minute = 300 ticks of 200 ms). The tick count is the
// clock: the timer never reads the time, so tests drive it with any count they like.
// Also the wait before powering off while a rip or conversion still writes its file.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace lirano::sleep {

class SleepTimer {
 public:
  static constexpr int kTicksPerMinute = 300;
  static constexpr int kDefaultMinutes = 20;
  static constexpr int kSmallestMinutes = 1;

  // The minutes a text asks for: a whole number, at least the smallest value. A text that is not a
  // whole number counts as the smallest value too.
  static int minutesFromText(const QString& text);

  // Starts the countdown; returns the minutes it runs.
  int start(const QString& text);
  void stop() { running_ = false; }
  bool running() const { return running_; }
  int minutesLeft() const { return minutesLeft_; }

  enum class Tick {
    Idle,     // not running, or not a minute's end
    Counted,  // a minute ended; minutesLeft() went down by one
    Ended,    // the last minute ended: the end actions are due, the timer has stopped
  };
  // Called first in every playback tick, after the tick count was raised.
  Tick tick(int tickCount);

 private:
  bool running_ = false;
  int minutesLeft_ = kDefaultMinutes;
};

// Runs an action once `busy` says false, looking again every `pollMs` while it says true.
class WhenIdle : public QObject {
  Q_OBJECT

 public:
  explicit WhenIdle(std::function<bool()> busy, int pollMs = 1000, QObject* parent = nullptr);

  // The action runs at once when not busy (true), else later (false); a later request replaces a
  // waiting one.
  bool run(std::function<void()> action);
  bool waiting() const { return timer_.isActive(); }
  void cancel();

 private:
  void check();

  std::function<bool()> busy_;
  std::function<void()> action_;
  QTimer timer_;
};

}  // namespace lirano::sleep
