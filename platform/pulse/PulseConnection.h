// A connection to the PulseAudio server on its own threaded main loop. Internal to this layer.
#pragma once

#include <pulse/pulseaudio.h>

namespace platform::pulse {

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the loop and connects without spawning a server. Returns 0 or an error code.
  int connect(const char* clientName);

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // Error code for the context's last failure.
  int lastError() const;

  // Waits (with the loop locked) until the operation is done; frees it.
  void waitFor(pa_operation* operation);

  // Locks the loop for one scope.
  class Lock {
   public:
    explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  static void onContextState(pa_context* context, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

}  // namespace platform::pulse
