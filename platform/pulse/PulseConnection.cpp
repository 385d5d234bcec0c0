/*
 * Owns one PulseAudio context and the thread that runs its main loop, and turns PulseAudio's
 * errors into this layer's negative codes. connect starts the thread, then waits under the loop
 * lock until the context is ready or has failed; onContextState signals the loop to wake that
 * wait. waitFor needs a successful connect, the lock held, and a callback that signals the loop
 * when the operation is done.
 */
#include "platform/pulse/PulseConnection.h"

#include "platform/pulse/PulseCapture.h"

namespace platform::pulse {

// PA_ERR_INVALID is 3 and gives -1003; zero or a negative number counts as unknown, so the result
// is never 0, which would read as success.
int errorCode(int paError) { return kErrorBase - (paError > 0 ? paError : PA_ERR_UNKNOWN); }

int invalidArgument() { return errorCode(PA_ERR_INVALID); }
int timedOut() { return errorCode(PA_ERR_TIMEOUT); }

std::string errorText(int code) {
  if (code > kErrorBase) return "not a PulseAudio error";
  return pa_strerror(kErrorBase - code);
}

Connection::~Connection() {
  if (context_) {
    if (started_) pa_threaded_mainloop_lock(loop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (started_) pa_threaded_mainloop_unlock(loop_);
  }
  if (loop_) {
    // Called with the lock released, because it waits for the loop thread, which may need the lock
    // to finish.
    if (started_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

void Connection::onContextState(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop_, 0);
}

int Connection::lastError() const { return errorCode(context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN); }

int Connection::connect(const char* clientName) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return errorCode(PA_ERR_INTERNAL);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
  if (!context_) return errorCode(PA_ERR_INTERNAL);
  pa_context_set_state_callback(context_, &Connection::onContextState, this);
  if (pa_threaded_mainloop_start(loop_) < 0) return errorCode(PA_ERR_INTERNAL);
  started_ = true;

  Lock lock(*this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return lastError();
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return 0;
    if (!PA_CONTEXT_IS_GOOD(state)) return lastError();
    pa_threaded_mainloop_wait(loop_);
  }
}

void Connection::waitFor(pa_operation* operation) {
  if (!operation) return;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  pa_operation_unref(operation);
}

}  // namespace platform::pulse
