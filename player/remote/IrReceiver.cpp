/*
 * Collects intervals between line changes into a text code. Both edge and tick can notice the
 * closing pause; whichever comes first calls finish, which empties the buffer, so a code is
 * delivered once.
 */
#include "player/remote/IrReceiver.h"

namespace lirano::remote {

void IrReceiver::start(int64_t nowNs) {
  edgeTime_ = nowNs;
  code_.clear();
  overflowed_ = false;
}

int64_t IrReceiver::elapsedMs(int64_t thenNs, int64_t nowNs) {
  return nowNs > thenNs ? (nowNs - thenNs) / 1'000'000 : 0;
}

std::optional<QString> IrReceiver::edge(int64_t timeNs) {
  const int64_t ms = elapsedMs(edgeTime_, timeNs);
  std::optional<QString> finished;
  // Milliseconds are truncated first, so a pause of 14.9 ms counts as 14 and still belongs to the
  // code.
  if (ms > kGapMs) {
    // The interval that ended the pause is not part of any code.
    finished = finish();
  } else if (!overflowed_) {
    const QString interval = QString::number(ms) + ",";
    if (code_.size() + interval.size() > kLongestCode) overflowed_ = true;
    else code_ += interval;
  }
  // An edge stamped earlier than the last one must not move the clock back.
  edgeTime_ = std::max(edgeTime_, timeNs);
  return finished;
}

std::optional<QString> IrReceiver::tick(int64_t nowNs) {
  if ((code_.isEmpty() && !overflowed_) || elapsedMs(edgeTime_, nowNs) <= kGapMs) return std::nullopt;
  return finish();
}

std::optional<QString> IrReceiver::finish() {
  std::optional<QString> finished;
  if (!code_.isEmpty() && !overflowed_) finished = code_;
  code_.clear();
  overflowed_ = false;
  return finished;
}

bool IrReceiver::admit(int64_t nowNs, bool repeats) {
  const bool longAgo = !commandSeen_ || elapsedMs(lastCommandTime_, nowNs) > kRepeatGuardMs;
  // Non-repeating presses at 0, 300 and 600 ms: only the first acts, as the refused one at 300
  // restarts the 400 ms.
  if (!repeats) {
    lastCommandTime_ = nowNs;
    commandSeen_ = true;
  }
  return longAgo;
}

}  // namespace lirano::remote
