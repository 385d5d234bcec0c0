/*
 * Carries signal numbers from the handler through a pipe to the event loop, where a notifier has
 * readSignal emit endRequested. The pipe is file-wide because a plain handler receives no object.
 */
#include "platform/session/SessionEvents.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace platform::session {

namespace {

int pipeEnds[2] = {-1, -1};

// Only async-signal-safe work here: the number goes through a pipe to the UI thread.
void onSignal(int number) {
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] ssize_t written = ::write(pipeEnds[1], &byte, 1);
}

}  // namespace

SessionEvents::SessionEvents(QObject* parent) : QObject(parent) {
  // Without a pipe no handler is installed, and the three signals keep their previous effect.
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SessionEvents::readSignal);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

SessionEvents::~SessionEvents() {
  // Handlers go before the pipe closes; a later signal would otherwise write to a closed or reused
  // descriptor.
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::signal(number, SIG_DFL);
  delete notifier_;
  for (int& end : pipeEnds) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

void SessionEvents::readSignal() {
  unsigned char byte = 0;
  while (::read(pipeEnds[0], &byte, 1) == 1) emit endRequested(byte);
}

}  // namespace platform::session
