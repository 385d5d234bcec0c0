// MIDI stream creation shared by the MIDI calls and the system MIDI player.
#pragma once

#include "platform/audio/bass.h"

#include <string>
#include <vector>

namespace platform::audio {

// Creates a MIDI stream from a file; fonts == nullptr takes the default font set. 0 and error on failure.
HSTREAM createMidiStream(const std::string& path, QWORD offset, QWORD length, DWORD flags, DWORD freq,
                         const std::vector<std::string>* fonts, int& error);

}  // namespace platform::audio
