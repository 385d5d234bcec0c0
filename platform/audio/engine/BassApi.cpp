// The library-level calls: version, errors, devices, initialisation, configuration, plug-ins and
// stream creation.
#include "platform/audio/bass.h"
#include "platform/audio/engine/Engine.h"
#include "platform/audio/engine/Plugins.h"

using platform::audio::Engine;
using platform::audio::fail;
using platform::audio::succeed;

namespace {

struct ErrorText {
  int code;
  const char* text;
};
// BASS_ErrorGetText scans this from the top and stops at the first match, so the order is free but
// a second entry for the same code would never be reached. The last two entries use bare numbers.
constexpr ErrorText kErrorTexts[] = {
    {BASS_OK, "no error"},
    {BASS_ERROR_MEM, "out of memory"},
    {BASS_ERROR_FILEOPEN, "the file is missing or cannot be read"},
    {BASS_ERROR_DRIVER, "the output device could not be opened"},
    {BASS_ERROR_HANDLE, "invalid handle"},
    {BASS_ERROR_FORMAT, "unsupported sample format"},
    {BASS_ERROR_POSITION, "invalid position"},
    {BASS_ERROR_INIT, "the library is not initialised"},
    {BASS_ERROR_ALREADY, "already done"},
    {BASS_ERROR_ILLTYPE, "unknown type"},
    {BASS_ERROR_ILLPARAM, "invalid parameter"},
    {BASS_ERROR_DEVICE, "no such device"},
    {BASS_ERROR_NOPLAY, "the channel is not playing"},
    {BASS_ERROR_NOTAVAIL, "not available"},
    {BASS_ERROR_DECODE, "the channel is decode-only"},
    {BASS_ERROR_NOTDECODE, "the channel is not decode-only"},
    {BASS_ERROR_FILEFORM, "unrecognised file format"},
    {BASS_ERROR_CODEC, "the audio codec is not supported"},
    {BASS_ERROR_EMPTY, "the file holds no audio"},
    {BASS_ERROR_CORRUPT, "the audio data is damaged"},
    {BASS_ERROR_ENDED, "the channel has ended"},
    {BASS_ERROR_VERSION, "plug-in for another version"},
    {BASS_ERROR_NOTPLUGIN, "not a plug-in"},
    {BASS_ERROR_BUSY, "the device is busy"},
    {BASS_ERROR_NONET, "no connection to the server"},
    {BASS_ERROR_TIMEOUT, "the server did not answer in time"},
    {BASS_ERROR_PROTOCOL, "unsupported protocol or redirect"},
    {BASS_ERROR_HTTP, "the server refused the request"},
    {BASS_ERROR_PROXY, "proxy failure"},
    {30, "no disc in the drive, or it cannot be read"},
    {31, "no such audio track"},
};

}  // namespace

extern "C" {

DWORD BASS_GetVersion(void) { return BASS_LIRANO_VERSION; }

int BASS_ErrorGetCode(void) { return platform::audio::lastErrorCode(); }

// The result is a string literal in every case, including codes not in the table, so callers never
// get null and must not free it.
const char* BASS_ErrorGetText(int code) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return e.text;
  return "unknown error";
}

BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
  // Must come before the engine call, which takes the struct by reference.
  if (!info) return fail(BASS_ERROR_ILLPARAM, FALSE);
  if (!Engine::instance().deviceInfo(device, *info)) return fail(BASS_ERROR_DEVICE, FALSE);
  return succeed();
}

// Only the device and frequency reach the engine; the other three parameters are accepted and
// ignored.
BOOL BASS_Init(int device, DWORD freq, DWORD /*flags*/, void* /*win*/, const void* /*dsguid*/) {
  int rc = Engine::instance().init(device, freq);
  if (rc != BASS_OK) return fail(rc, FALSE);
  return succeed();
}

BOOL BASS_Free(void) {
  int rc = Engine::instance().shutdown();
  if (rc != BASS_OK) return fail(rc, FALSE);
  return succeed();
}

// A negative device number from the engine means none is initialised and becomes 0xFFFFFFFF, so 0
// stays usable as a real device number.
DWORD BASS_GetDevice(void) {
  int device = Engine::instance().device();
  if (device < 0) return fail(BASS_ERROR_INIT, static_cast<DWORD>(-1));
  succeed();
  return static_cast<DWORD>(device);
}

BOOL BASS_SetConfig(DWORD option, DWORD value) { return Engine::instance().setConfig(option, value); }

// Failure is 0xFFFFFFFF rather than 0, because 0 can be an ordinary setting.
DWORD BASS_GetConfig(DWORD option) {
  DWORD value = 0;
  if (!Engine::instance().getConfig(option, value)) return static_cast<DWORD>(-1);
  return value;
}

BOOL BASS_SetConfigPtr(DWORD option, const void* value) { return Engine::instance().setConfigPtr(option, value); }

// The engine's own result is not looked at: the caller gets null unless the engine fills in a
// value.
const void* BASS_GetConfigPtr(DWORD option) {
  const void* value = nullptr;
  Engine::instance().getConfigPtr(option, value);
  return value;
}

HPLUGIN BASS_PluginLoad(const char* file, DWORD /*flags*/) {
  // Filled in by loadPlugin and read only when the handle comes back as 0.
  int error = BASS_OK;
  HPLUGIN handle = platform::audio::loadPlugin(file, error);
  if (!handle) return fail(error, HPLUGIN{0});
  succeed();
  return handle;
}

BOOL BASS_PluginFree(HPLUGIN handle) {
  if (!platform::audio::freePlugin(handle)) return fail(BASS_ERROR_HANDLE, FALSE);
  return succeed();
}

const BASS_PLUGININFO* BASS_PluginGetInfo(HPLUGIN handle) {
  const BASS_PLUGININFO* info = platform::audio::pluginInfo(handle);
  if (!info) return fail(BASS_ERROR_HANDLE, static_cast<const BASS_PLUGININFO*>(nullptr));
  succeed();
  return info;
}

}  // extern "C"

namespace {

// The flags that are passed on to the channel; createStream masks out other bits without reporting
// an error.
constexpr DWORD kStreamFlags = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_SAMPLE_8BITS | BASS_SAMPLE_MONO;

// Shared by the file and memory calls. The built-in decoders go first and the plug-ins are a
// fallback; whichever opens the input fills in source, which then moves into the new channel. On
// an early return the unique_ptr releases whatever was opened.
HSTREAM createStream(const platform::audio::MediaInput& input, DWORD flags) {
  Engine& engine = Engine::instance();
  if (!engine.initialised()) return fail(BASS_ERROR_INIT, HSTREAM{0});
  // Paths are UTF-8 here; a wide-character path would be misread, so it is refused outright.
  if (flags & BASS_UNICODE) return fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
  std::unique_ptr<platform::audio::PcmSource> source;
  // Stays 0 when a built-in decoder takes the input, so the channel is then tied to no plug-in.
  HPLUGIN plugin = 0;
  int rc = platform::audio::openBuiltIn(input, source);
  // Only "not recognised" or "codec not supported" is worth a second try; other errors, such as a
  // file that cannot be opened, are final.
  if (rc == BASS_ERROR_FILEFORM || rc == BASS_ERROR_CODEC) {
    int viaPlugins = platform::audio::openWithPlugins(input, source, plugin);
    // A plug-in's FILEFORM only says that it did not know the input either, so the built-in error
    // stands: CODEC followed by FILEFORM reports CODEC, while CODEC followed by CORRUPT reports
    // CORRUPT.
    if (viaPlugins == BASS_OK || viaPlugins != BASS_ERROR_FILEFORM) rc = viaPlugins;
  }
  if (rc != BASS_OK) return fail(rc, HSTREAM{0});
  // For a memory stream the path passed here is empty.
  HSTREAM handle = engine.addChannel(std::move(source), flags & kStreamFlags, input.path, plugin);
  if (!handle) return fail(BASS_ERROR_INIT, HSTREAM{0});
  succeed();
  return handle;
}

}  // namespace

extern "C" {

HSTREAM BASS_StreamCreateFile(const char* file, QWORD offset, QWORD length, DWORD flags) {
  // An empty path has to stop here, since MediaInput takes it to mean a memory block.
  if (!file || !*file) return fail(BASS_ERROR_FILEOPEN, HSTREAM{0});
  platform::audio::MediaInput input;
  input.path = file;
  input.offset = offset;
  // 0 means up to the end of the file.
  input.length = length;
  return createStream(input, flags);
}

HSTREAM BASS_StreamCreateMemory(const void* data, QWORD length, DWORD flags) {
  // A null pointer gives ILLPARAM whatever the length; a valid pointer with length 0 gives EMPTY.
  if (!data || !length) return fail(data ? BASS_ERROR_EMPTY : BASS_ERROR_ILLPARAM, HSTREAM{0});
  platform::audio::MediaInput input;
  // Only the pointer is stored, nothing is copied here. The mpg123 source, for one, reads through
  // the pointer it was given as it decodes, so the block must stay valid and unchanged while the
  // stream exists.
  input.data = data;
  input.size = length;
  return createStream(input, flags);
}

}  // extern "C"
