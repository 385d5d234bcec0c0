// Reports changes of the system's list of capture devices: a PulseAudio source appearing or going
// away calls onDevicesChanged(0) on the UI thread (the thread that runs the Qt event loop).
// Without a PulseAudio server nothing is ever reported.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::winsys {

class DeviceNotification {
 public:
  DeviceNotification();
  virtual ~DeviceNotification();
  DeviceNotification(const DeviceNotification&) = delete;
  DeviceNotification& operator=(const DeviceNotification&) = delete;

  virtual void onDevicesChanged(uint32_t argument) = 0;

  // True once the watcher is connected to the sound server and subscribed.
  bool isWatching() const;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace platform::winsys
