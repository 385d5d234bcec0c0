#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

namespace platform::threads {

// A mailbox living on its owner's thread: any thread posts a call, the owner's event loop runs the calls
// in the order posted. Nothing of Qt's crosses the threads: the calls pass through our own mutex and the
// owner is woken through an eventfd, so every step of the hand-over is one the race detector can follow
// (Qt's own posted events are ordered by locks it cannot see).
class QueuedCalls : public QObject {
  Q_OBJECT

 public:
  explicit QueuedCalls(QObject* owner = nullptr);
  ~QueuedCalls() override;

  // From any thread. Calls still waiting when the mailbox goes are dropped with it.
  void post(std::function<void()> call);

 private:
  void runPending();
  void wakeOwner();

  int wakeFd_ = -1;
  QSocketNotifier* wake_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
};

}  // namespace platform::threads
