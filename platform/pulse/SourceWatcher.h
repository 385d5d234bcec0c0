// Reports changes of the server's capture devices: a source added or removed, or the server's
// default source changed. The stand-in for the device-change notification window.
#pragma once

#include <functional>
#include <memory>

namespace platform::pulse {

class SourceWatcher {
 public:
  using Callback = std::function<void()>;

  SourceWatcher();
  ~SourceWatcher();
  SourceWatcher(const SourceWatcher&) = delete;
  SourceWatcher& operator=(const SourceWatcher&) = delete;

  // Starts watching. The callback runs on this layer's own thread: a user-interface caller hands the
  // news over to its own thread. Returns 0 or an error code (no server: nothing to watch).
  int start(Callback callback);
  // Stops watching; no callback runs after this returns. Also done by the destructor.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::pulse
