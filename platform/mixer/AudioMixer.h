// The sound card mixer as the player sees it: its devices are the sound server's output sinks, named by
// their description, in the server's order; a device's master volume is the sink's volume on the
// classic 0..65535 scale with its mute switch. The classic value is a linear amplitude (65535 = the
// sink's normal, 100 % volume; 6554 = -20 dB); the server's own scale is cubic, so values are converted
// through the server's linear conversions both ways. The "first line" is this process's own playback
// stream, which exists while the audio output is open.
// Every call makes a short connection of its own and gives up after a few seconds; without a sound
// server there are no devices and every read fails.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::mixer {

struct LineVolume {
  int left = 0;   // 0..65535
  int right = 0;  // 0..65535
  bool mute = false;
  bool volumeDisabled = true;  // the line has no usable volume control
  bool muteDisabled = true;
  bool stereo = false;
};

// The product names of the mixer devices, device 0 first.
std::vector<std::string> deviceNames();

// The master volume of device `device`; false when there is no such device or no server.
bool readMaster(int device, LineVolume& volume);

// Sets the master volume of device `device` (values clamped to 0..65535). changed (when given) tells
// whether the setting differed from what the server had (only a change is reported to watchers).
bool writeMaster(int device, int left, int right, bool mute, bool* changed = nullptr);

// The volume of this process's own playback stream (the first of them); false when it has none.
bool readOwnStream(LineVolume& volume);

// Sets the volume of every playback stream of this process; false when it has none. changed: as above.
bool writeOwnStream(int left, int right, bool mute, bool* changed = nullptr);

// The conversions between the classic scale and the sound server's (exposed for tests).
int toClassicVolume(unsigned serverVolume);
unsigned toServerVolume(int classicVolume);

// Reports volume changes of sinks and playback streams, made by any program, through `onChange` on the
// watcher's own thread (the caller hands it over to its UI thread). Quiet without a sound server.
class ChangeWatcher {
 public:
  explicit ChangeWatcher(std::function<void()> onChange);
  ~ChangeWatcher();
  ChangeWatcher(const ChangeWatcher&) = delete;
  ChangeWatcher& operator=(const ChangeWatcher&) = delete;
  bool watching() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::mixer
