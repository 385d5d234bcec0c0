// The MIDI calls: SoundFont handles, font sets (defaults and per stream) and MIDI streams.
#include "platform/audio/bassmidi.h"
#include "platform/audio/engine/Engine.h"
#include "platform/audio/midi/MidiSource.h"
#include "platform/audio/midi/MidiStreams.h"
#include "platform/audio/midi/SmfInfo.h"

#include <fluidsynth.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

using platform::audio::Engine;
using platform::audio::fail;
using platform::audio::succeed;

namespace {

constexpr uint64_t kMaxMidiFileSize = 64u << 20;  // far beyond any real song; keeps a bad file from eating memory

// Guards the font paths, the default list and the handle counter. It is not recursive, so
// resolveFonts must not be called with it held.
std::mutex fontMutex;
std::map<HSOUNDFONT, std::string> fontPaths;
std::vector<std::string> defaultFonts;
HSOUNDFONT nextFontHandle = 0x60000000;

// Reads part of a file into memory. A length of 0 means up to the end, and a longer one is
// clipped: in a 1000-byte file, offset 900 with length 500 reads 100 bytes.
bool readWindow(const std::string& path, QWORD offset, QWORD length, std::vector<uint8_t>& bytes, int& error) {
  // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the regular-file test
  // below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = BASS_ERROR_FILEOPEN;
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
  // An offset past the end must be refused before the subtraction below, which would wrap around
  // in unsigned arithmetic. An offset equal to the size passes here and ends as BASS_ERROR_EMPTY.
  if (!ok || offset > size) {
    ::close(fd);
    error = ok ? BASS_ERROR_ILLPARAM : BASS_ERROR_FILEOPEN;
    return false;
  }
  uint64_t window = size - offset;
  if (length && length < window) window = length;
  if (window == 0 || window > kMaxMidiFileSize) {
    ::close(fd);
    error = window == 0 ? BASS_ERROR_EMPTY : BASS_ERROR_FILEFORM;
    return false;
  }
  bytes.resize(window);
  uint64_t got = 0;
  // pread may return less than asked, so it is repeated until the window is full. An error or an
  // early end, as when the file shrinks meanwhile, leaves got short and fails below.
  while (got < window) {
    ssize_t n = ::pread(fd, bytes.data() + got, window - got, static_cast<off_t>(offset + got));
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  ::close(fd);
  if (got != window) {
    error = BASS_ERROR_FILEOPEN;
    return false;
  }
  return true;
}

// Turns font handles into paths, in the order given. On failure paths may already hold the earlier
// fonts, so callers must discard it.
bool resolveFonts(const BASS_MIDI_FONT* fonts, DWORD count, std::vector<std::string>& paths, int& error) {
  std::lock_guard<std::mutex> lock(fontMutex);
  for (DWORD i = 0; i < count; ++i) {
    auto it = fontPaths.find(fonts[i].font);
    if (it == fontPaths.end()) {
      error = BASS_ERROR_HANDLE;
      return false;
    }
    // Whole fonts only: every preset (-1) from bank 0, as the player hands them.
    if (fonts[i].preset != -1 || fonts[i].bank != 0) {
      error = BASS_ERROR_NOTAVAIL;
      return false;
    }
    paths.push_back(it->second);
  }
  return true;
}

}  // namespace

namespace platform::audio {

// Shared by the BASS call and the MCI player, so it reports through error and leaves setting the
// BASS error code to its caller. A null fonts pointer selects the defaults, whereas a pointer to
// an empty list means no fonts.
HSTREAM createMidiStream(const std::string& path, QWORD offset, QWORD length, DWORD flags, DWORD freq,
                         const std::vector<std::string>* fonts, int& error) {
  Engine& engine = Engine::instance();
  if (!engine.initialised()) {
    error = BASS_ERROR_INIT;
    return 0;
  }
  if (flags & BASS_UNICODE) {
    error = BASS_ERROR_ILLPARAM;
    return 0;
  }
  std::vector<uint8_t> bytes;
  if (!readWindow(path, offset, length, bytes, error)) return 0;
  SmfInfo smf;
  if (!parseSmf(bytes.data(), bytes.size(), smf)) {
    error = BASS_ERROR_FILEFORM;
    return 0;
  }
  // A freq of 0 takes the output rate, which is then held to the same 8000 to 192000 Hz range.
  uint32_t rate = freq ? freq : engine.outputRate();
  if (rate < 8000 || rate > 192000) {
    error = BASS_ERROR_ILLPARAM;
    return 0;
  }
  std::vector<std::string> fontList;
  if (fonts) {
    fontList = *fonts;
  } else {
    std::lock_guard<std::mutex> lock(fontMutex);
    // Copied under the lock, so the source is built without holding it and later changes to the
    // defaults do not reach this stream.
    fontList = defaultFonts;
  }
  std::unique_ptr<MidiSource> source;
  error = MidiSource::create(std::move(smf), rate, !(flags & BASS_MIDI_NOFX), fontList, source);
  if (error != BASS_OK) return 0;
  // Only these two flags are passed on to the channel; BASS_MIDI_NOFX has already been used up in
  // creating the source.
  HSTREAM handle = engine.addChannel(std::move(source), flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE), path, 0);
  if (!handle) error = BASS_ERROR_INIT;
  return handle;
}

}  // namespace platform::audio

extern "C" {

HSOUNDFONT BASS_MIDI_FontInit(const char* file, DWORD flags) {
  if (!file || !*file || (flags & BASS_UNICODE)) return fail(BASS_ERROR_ILLPARAM, HSOUNDFONT{0});
  struct stat st {};
  if (::stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return fail(BASS_ERROR_FILEOPEN, HSOUNDFONT{0});
  // Looks at the file itself, so a file of another kind is refused here rather than when a stream
  // first uses the handle.
  if (!fluid_is_soundfont(file)) return fail(BASS_ERROR_FILEFORM, HSOUNDFONT{0});
  std::lock_guard<std::mutex> lock(fontMutex);
  HSOUNDFONT handle = ++nextFontHandle;
  // Only the path is stored, not the font data. Initialising the same file twice gives two
  // independent handles.
  fontPaths[handle] = file;
  succeed();
  return handle;
}

BOOL BASS_MIDI_FontFree(HSOUNDFONT handle) {
  std::lock_guard<std::mutex> lock(fontMutex);
  // Streams keep their own copy of a font's data, so freeing the handle never silences them.
  if (!fontPaths.erase(handle)) return fail(BASS_ERROR_HANDLE, FALSE);
  return succeed();
}

// Handle 0 sets the defaults for streams created later; another handle changes that stream alone.
// A count of 0 gives an empty list, which for handle 0 clears the defaults.
BOOL BASS_MIDI_StreamSetFonts(HSTREAM handle, const BASS_MIDI_FONT* fonts, DWORD count) {
  if (count && !fonts) return fail(BASS_ERROR_ILLPARAM, FALSE);
  std::vector<std::string> paths;
  int error = BASS_OK;
  // Fonts are resolved before the stream is looked up, so a bad font is reported first and nothing
  // has changed yet. The font lock is free again on return, which lets the branch below take it.
  if (!resolveFonts(fonts, count, paths, error)) return fail(error, FALSE);
  if (handle == 0) {
    std::lock_guard<std::mutex> lock(fontMutex);
    defaultFonts = paths;
    return succeed();
  }
  auto ch = Engine::instance().channel(handle);
  if (!ch) return fail(BASS_ERROR_HANDLE, FALSE);
  // The channel's own lock covers both the type check and the font change, and the font lock is
  // not held at the same time.
  std::lock_guard<std::mutex> lock(ch->mutex());
  // The handle may belong to a channel with another kind of source; the cast then gives null and
  // the call fails with BASS_ERROR_ILLTYPE.
  auto* midi = dynamic_cast<platform::audio::MidiSource*>(&ch->source());
  if (!midi) return fail(BASS_ERROR_ILLTYPE, FALSE);
  if (!midi->setFonts(paths)) return fail(BASS_ERROR_FILEFORM, FALSE);
  return succeed();
}

HSTREAM BASS_MIDI_StreamCreateFile(const char* file, QWORD offset, QWORD length, DWORD flags, DWORD freq) {
  if (!file || !*file) return fail(BASS_ERROR_FILEOPEN, HSTREAM{0});
  int error = BASS_OK;
  // The null font list makes the stream start with the default fonts in force at this moment.
  HSTREAM handle = platform::audio::createMidiStream(file, offset, length, flags, freq, nullptr, error);
  if (!handle) return fail(error, HSTREAM{0});
  succeed();
  return handle;
}

}  // extern "C"
