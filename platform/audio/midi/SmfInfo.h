// Standard MIDI Files (and RIFF "RMID" wrappers): checked, and measured through their tempo map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::audio {

struct SmfInfo {
  std::vector<uint8_t> smf;     // the bare Standard MIDI File (RMID wrapper removed)
  uint16_t format = 0;
  uint16_t tracks = 0;
  uint64_t endTick = 0;         // tick of the last event of the longest track
  double durationSeconds = 0;

  double secondsAt(uint64_t tick) const;
  uint64_t tickAt(double seconds) const;

  // internal timing
  struct TempoPoint {
    uint64_t tick;
    double seconds;
    double secondsPerTick;
  };
  std::vector<TempoPoint> tempo;  // sorted by tick, first at tick 0
};

// Parses a file image. false with a reason when it is not a well-formed MIDI file.
bool parseSmf(const uint8_t* data, size_t size, SmfInfo& out, std::string* why = nullptr);

}  // namespace platform::audio
