// Reports changes of the system's list of capture devices: a PulseAudio source appearing or going
// away calls onDevicesChanged(0) on the UI thread (the thread that runs the Qt event loop). The sound
// server going away, or coming (back) after it was missing, is a change of the list too: the watcher
// keeps trying to reach a server that is not there, so a program started before its sound server, or
// one whose server restarts, learns of it without a restart of its own.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::winsys {

class DeviceNotification {
 public:
  // How long the watcher waits before it tries again to reach a missing sound server.
  static constexpr int kRetryMs = 1000;

  DeviceNotification();
  virtual ~DeviceNotification();
  DeviceNotification(const DeviceNotification&) = delete;
  DeviceNotification& operator=(const DeviceNotification&) = delete;

  virtual void onDevicesChanged(uint32_t argument) = 0;

  // True while the watcher is connected to the sound server and subscribed.
  bool isWatching() const;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace platform::winsys
