// The infrared receiver's timing: every change of the carrier-detect line adds the whole milliseconds
// since the previous change to the code being collected ("0,1,0,2,"); a pause longer than 14 ms ends
// the code. Also the guard that keeps a held key from acting more than once in 400 ms.
// Times are monotonic nanoseconds (platform::serial::monotonicNs).
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace lirano::remote {

class IrReceiver {
 public:
  static constexpr int64_t kGapMs = 14;         // a longer interval ends a code
  static constexpr int kShortestCode = 16;      // characters; shorter codes are noise
  static constexpr int64_t kRepeatGuardMs = 400;
  // A line that keeps changing faster than the gap (a broken receiver, interference) would grow the
  // code without end; a code that reaches this length is dropped at its end instead.
  static constexpr int kLongestCode = 1024;

  // The port opened at `nowNs`: the first interval counts from here.
  void start(int64_t nowNs);

  // A change of the line at `timeNs`. When the pause before it ended a code, that code.
  std::optional<QString> edge(int64_t timeNs);
  // The 100 ms tick: the code being collected, once the line has been quiet for longer than the gap.
  std::optional<QString> tick(int64_t nowNs);

  const QString& code() const { return code_; }
  int64_t edgeTime() const { return edgeTime_; }

  // Whole milliseconds from `thenNs` to `nowNs` (never negative).
  static int64_t elapsedMs(int64_t thenNs, int64_t nowNs);

  // The repeat guard for a recognised command at `nowNs`: true when it may act. A command that does not
  // repeat renews the guard's time whether or not it acts, so a held key acts once.
  bool admit(int64_t nowNs, bool repeats);

 private:
  std::optional<QString> finish();

  QString code_;
  bool overflowed_ = false;
  int64_t edgeTime_ = 0;
  int64_t lastCommandTime_ = 0;
  bool commandSeen_ = false;
};

}  // namespace lirano::remote
