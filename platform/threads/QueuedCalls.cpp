#include "platform/threads/QueuedCalls.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cstdint>
#include <stdexcept>

namespace platform::threads {

QueuedCalls::QueuedCalls(QObject* owner) : QObject(owner) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::runtime_error("no eventfd for the user-interface thread's mailbox");
  wake_ = new QSocketNotifier(static_cast<qintptr>(wakeFd_), QSocketNotifier::Read, this);
  connect(wake_, &QSocketNotifier::activated, this, &QueuedCalls::runPending);
}

QueuedCalls::~QueuedCalls() {
  delete wake_;
  ::close(wakeFd_);
}

void QueuedCalls::post(std::function<void()> call) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = pending_.empty();
    pending_.push_back(std::move(call));
  }
  if (wasEmpty) wakeOwner();  // otherwise a wake-up is on its way already
}

void QueuedCalls::wakeOwner() {
  const uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // Only a counter at its limit fails, and then the owner is being woken already.
  }
}

// One call a wake-up, and the next wake-up armed before it runs: a call that opens a nested event loop
// (a message box) has the calls after it run inside that loop, in order, as queued events would.
void QueuedCalls::runPending() {
  uint64_t wakeUps = 0;
  if (::read(wakeFd_, &wakeUps, sizeof wakeUps) < 0) return;  // taken by a nested loop already
  std::function<void()> call;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return;
    call = std::move(pending_.front());
    pending_.pop_front();
    if (!pending_.empty()) wakeOwner();
  }
  call();  // may close the owner, and the mailbox with it
}

}  // namespace platform::threads
