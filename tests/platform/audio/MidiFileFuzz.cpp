// Fuzz target: arbitrary bytes through the MIDI file reader and its tempo map.
#include "platform/audio/midi/SmfInfo.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::audio::SmfInfo info;
  if (platform::audio::parseSmf(data, size, info)) {
    double end = info.secondsAt(info.endTick);
    info.tickAt(end);
    info.tickAt(end / 2);
  }
  return 0;
}
