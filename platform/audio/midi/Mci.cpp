// The system MIDI player behind mciSendString: named devices, each a MIDI stream rendered through the
// system's General MIDI SoundFont on the engine's output.
#include "platform/audio/mci.h"

#include "platform/audio/bass.h"
#include "platform/audio/midi/MidiSource.h"
#include "platform/audio/midi/MidiStreams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Held for a whole command, so commands from several threads run one after another and a device
// cannot be closed while another command uses it.
std::mutex mciMutex;
std::map<std::string, HSTREAM> devices;  // alias (lower case) -> stream
// Owns the text mciDefaultSoundFont returns. Being per thread, it is not overwritten by calls from
// other threads.
thread_local std::string defaultFontText;

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which plain
  // char can give for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Splits a command into words; a double-quoted part is one word without its quotes.
std::vector<std::string> words(const char* command) {
  std::vector<std::string> out;
  const char* p = command;
  while (*p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    std::string w;
    // Quotes count only at the start of a word. Without a closing quote the word runs to the end
    // of the command, and an empty pair gives an empty word.
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') w += *p++;
      if (*p == '"') ++p;
    } else {
      while (*p && !std::isspace(static_cast<unsigned char>(*p))) w += *p++;
    }
    out.push_back(w);
  }
  return out;
}

// Copies at most length - 1 characters and ends them with a zero: "playing" into 4 bytes becomes
// "pla". A cut answer, or no buffer at all, still returns success. The length test also keeps
// length - 1 from wrapping at 0.
MCIERROR answer(char* text, unsigned length, const std::string& value) {
  if (text && length) {
    size_t n = std::min<size_t>(value.size(), length - 1);
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
  }
  return MCIERR_OK;
}

// "open <file> [type sequencer] alias <name>"
MCIERROR openDevice(const std::vector<std::string>& w) {
  if (w.size() < 2) return MCIERR_MISSING_PARAMETER;
  std::string alias;
  // Starts after the file name and needs a word after the keyword. Other words, such as a type,
  // are skipped, and the last alias given wins.
  for (size_t i = 2; i + 1 < w.size(); ++i)
    if (lower(w[i]) == "alias") alias = lower(w[i + 1]);
  // Without an alias the file name as typed, in lower case, becomes the device name.
  if (alias.empty()) alias = lower(w[1]);
  // Checked before a stream is created, so a refused name leaves nothing to free.
  if (devices.count(alias)) return MCIERR_DUPLICATE_ALIAS;
  std::string font = platform::audio::systemSoundFont();
  if (font.empty()) return MCIERR_NO_SOUNDFONT;
  std::vector<std::string> fonts{font};
  int error = BASS_OK;
  // The zeros ask for the whole file, no flags and the engine's output rate. Passing a font list
  // bypasses the default fonts set through BASS_MIDI_StreamSetFonts.
  HSTREAM stream = platform::audio::createMidiStream(w[1], 0, 0, 0, 0, &fonts, error);
  // Only an engine that is not ready is told apart; unreadable, empty and non-MIDI files all
  // become MCIERR_FILE_NOT_FOUND.
  if (!stream) return error == BASS_ERROR_INIT ? MCIERR_DEVICE_NOT_READY : MCIERR_FILE_NOT_FOUND;
  devices[alias] = stream;
  return MCIERR_OK;
}

uint64_t msToBytes(HSTREAM s, double ms) { return BASS_ChannelSeconds2Bytes(s, ms / 1000.0); }
// Rounds to the nearest millisecond, so 1.2346 s is reported as 1235.
long bytesToMs(HSTREAM s, uint64_t bytes) { return std::lround(BASS_ChannelBytes2Seconds(s, bytes) * 1000.0); }

MCIERROR status(HSTREAM s, const std::vector<std::string>& w, char* text, unsigned length) {
  if (w.size() < 3) return MCIERR_MISSING_PARAMETER;
  std::string item = lower(w[2]);
  if (item == "mode") {
    switch (BASS_ChannelIsActive(s)) {
      case BASS_ACTIVE_PLAYING: return answer(text, length, "playing");
      case BASS_ACTIVE_PAUSED: return answer(text, length, "paused");
      // States other than playing and paused all read as stopped.
      default: return answer(text, length, "stopped");
    }
  }
  if (item == "position") return answer(text, length, std::to_string(bytesToMs(s, BASS_ChannelGetPosition(s, 0))));
  if (item == "length") return answer(text, length, std::to_string(bytesToMs(s, BASS_ChannelGetLength(s, 0))));
  return MCIERR_UNRECOGNIZED_COMMAND;
}

MCIERROR seek(HSTREAM s, const std::vector<std::string>& w) {
  // The words are the verb, the name, "to" and the position, hence at least four.
  if (w.size() < 4 || lower(w[2]) != "to") return MCIERR_MISSING_PARAMETER;
  std::string where = lower(w[3]);
  uint64_t bytes;
  if (where == "start") bytes = 0;
  else if (where == "end") bytes = BASS_ChannelGetLength(s, 0);
  else {
    char* end = nullptr;
    double ms = std::strtod(where.c_str(), &end);
    // Text left after the number, as in "500x", is refused. The negated comparison also catches
    // NaN, which a plain test for ms < 0 would let through.
    if (!end || *end || !(ms >= 0)) return MCIERR_OUTOFRANGE;
    bytes = msToBytes(s, ms);
  }
  return BASS_ChannelSetPosition(s, bytes, 0) ? MCIERR_OK : MCIERR_OUTOFRANGE;
}

MCIERROR onDevice(const std::string& verb, HSTREAM s, const std::string& alias, const std::vector<std::string>& w,
                  char* text, unsigned length) {
  // FALSE means no restart, so play and resume both continue from the current position.
  if (verb == "play" || verb == "resume") return BASS_ChannelPlay(s, FALSE) ? MCIERR_OK : MCIERR_DEVICE_NOT_READY;
  if (verb == "pause") {
    // Pausing a device that is not playing changes nothing and still succeeds.
    if (BASS_ChannelIsActive(s) == BASS_ACTIVE_PLAYING) BASS_ChannelPause(s);
    return MCIERR_OK;
  }
  if (verb == "stop") return BASS_ChannelStop(s) ? MCIERR_OK : MCIERR_DEVICE_NOT_READY;
  if (verb == "close") {
    BASS_StreamFree(s);
    // This invalidates the caller's map iterator. The stream handle was passed by value and the
    // alias is the caller's own string, so neither depends on the erased entry.
    devices.erase(alias);
    return MCIERR_OK;
  }
  if (verb == "set") {
    // Only the millisecond time format exists here.
    if (w.size() >= 5 && lower(w[2]) == "time" && lower(w[3]) == "format" &&
        (lower(w[4]) == "ms" || lower(w[4]) == "milliseconds"))
      return MCIERR_OK;
    return MCIERR_UNRECOGNIZED_COMMAND;
  }
  if (verb == "status") return status(s, w, text, length);
  if (verb == "seek") return seek(s, w);
  return MCIERR_UNRECOGNIZED_COMMAND;
}

}  // namespace

extern "C" {

MCIERROR mciSendString(const char* command, char* returnText, unsigned returnLength, void* /*callbackWindow*/) {
  // Cleared first, so a command that fails or has no answer leaves an empty string instead of old
  // text.
  if (returnText && returnLength) returnText[0] = '\0';
  if (!command) return MCIERR_MISSING_PARAMETER;
  std::vector<std::string> w = words(command);
  if (w.empty()) return MCIERR_UNRECOGNIZED_COMMAND;
  std::string verb = lower(w[0]);
  std::lock_guard<std::mutex> lock(mciMutex);
  if (verb == "open") return openDevice(w);
  if (w.size() < 2) return MCIERR_MISSING_PARAMETER;
  std::string alias = lower(w[1]);
  // Tested before the lookup, so it succeeds with no device open, and a device named "all" can
  // only be closed together with the rest.
  if (verb == "close" && alias == "all") {
    for (auto& [name, stream] : devices) BASS_StreamFree(stream);
    devices.clear();
    return MCIERR_OK;
  }
  auto it = devices.find(alias);
  if (it == devices.end()) return MCIERR_INVALID_DEVICE_NAME;
  return onDevice(verb, it->second, alias, w, returnText, returnLength);
}

const char* mciDefaultSoundFont(void) {
  // The returned pointer stays valid until the same thread calls this again or ends.
  defaultFontText = platform::audio::systemSoundFont();
  return defaultFontText.c_str();
}

}  // extern "C"
