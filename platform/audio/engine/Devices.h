// The output devices: 0 = "No sound", then the sound server's sinks.
#pragma once

#include <string>
#include <vector>

namespace platform::audio {

struct OutputDeviceEntry {
  std::string name;    // description shown to the user
  std::string driver;  // sink name
  bool isDefault = false;
};

// The sinks of the PulseAudio server, in the server's order (empty when no server answers).
std::vector<OutputDeviceEntry> listPulseSinks();

}  // namespace platform::audio
