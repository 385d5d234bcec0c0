// The sound card mixer as the player sees it: its devices are the sound server's output sinks, named by
// their description, in the server's order; a device's master volume is the sink's volume on the
// classic 0..65535 scale (65535 = the sink's normal, 100 % volume) with its mute switch.
// Every call makes a short connection of its own and gives up after a few seconds; without a sound
// server there are no devices and every read fails.
#pragma once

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

// Sets the master volume of device `device` (values clamped to 0..65535).
bool writeMaster(int device, int left, int right, bool mute);

// The conversions between the classic scale and the sound server's (exposed for tests).
int toClassicVolume(unsigned serverVolume);
unsigned toServerVolume(int classicVolume);

}  // namespace platform::mixer
