// The calls of URL streams: BASS_StreamCreateURL and BASS_ChannelGetTags.
#include "platform/audio/bass.h"
#include "platform/audio/engine/Engine.h"
#include "platform/audio/net/NetStream.h"

#include <cstring>
#include <map>
#include <string>

using platform::audio::Engine;
using platform::audio::fail;
using platform::audio::succeed;

namespace {

// The flags handed to the network source; apart from BASS_UNICODE, which is refused, other bits
// are dropped without an error.
constexpr DWORD kUrlFlags = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_STREAM_STATUS;
constexpr size_t kMaxConfigText = 1024;

// The text behind a configuration pointer, read now (the caller may change its buffer later on).
std::string configText(const void* pointer) {
  if (!pointer) return {};
  const char* text = static_cast<const char*>(pointer);
  // A longer text is cut at the limit, and a buffer without a terminator is read no further than
  // that.
  return std::string(text, strnlen(text, kMaxConfigText));
}

// Runs afresh for each stream being opened. An option the engine does not report keeps its
// NetSettings default.
platform::audio::NetSettings currentSettings() {
  Engine& engine = Engine::instance();
  platform::audio::NetSettings settings;
  DWORD value = 0;
  // A timeout of 0 becomes 5000 ms; the other numbers are taken as they are.
  if (engine.getConfig(BASS_CONFIG_NET_TIMEOUT, value)) settings.timeoutMs = value ? value : 5000;
  if (engine.getConfig(BASS_CONFIG_NET_BUFFER, value)) settings.bufferMs = value;
  if (engine.getConfig(BASS_CONFIG_NET_PLAYLIST, value)) settings.playlist = value;
  if (engine.getConfig(BASS_CONFIG_NET_PREBUF, value)) settings.prebufferPercent = value;
  const void* pointer = nullptr;
  if (engine.getConfigPtr(BASS_CONFIG_NET_AGENT, pointer)) settings.agent = configText(pointer);
  // A null proxy pointer keeps the default, while a null agent pointer gives an empty text.
  if (engine.getConfigPtr(BASS_CONFIG_NET_PROXY, pointer) && pointer) settings.proxy = configText(pointer);
  return settings;
}

}  // namespace

extern "C" {

HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc, void* user) {
  Engine& engine = Engine::instance();
  if (!engine.initialised()) return fail(BASS_ERROR_INIT, HSTREAM{0});
  if (!url || !*url) return fail(BASS_ERROR_FILEOPEN, HSTREAM{0});
  if (flags & BASS_UNICODE) return fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
  if (offset != 0) return fail(BASS_ERROR_POSITION, HSTREAM{0});
  platform::audio::NetRequest request;
  request.url = url;
  request.flags = flags & kUrlFlags;
  request.proc = proc;
  request.user = user;
  std::unique_ptr<platform::audio::NetSource> source;
  int rc = platform::audio::openNetSource(request, currentSettings(), source);
  if (rc != BASS_OK) return fail(rc, HSTREAM{0});
  // Taken before the move, because the engine owns the source afterwards. attach needs the handle,
  // which exists only once addChannel has returned.
  platform::audio::NetSource* net = source.get();
  // BASS_STREAM_STATUS is left out here and reaches the source through the request alone.
  HSTREAM handle = engine.addChannel(std::move(source), flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE), url, 0);
  if (!handle) return fail(BASS_ERROR_INIT, HSTREAM{0});
  net->attach(handle);
  succeed();
  return handle;
}

const char* BASS_ChannelGetTags(DWORD handle, DWORD tags) {
  auto ch = Engine::instance().channel(handle);
  if (!ch) return fail(BASS_ERROR_HANDLE, static_cast<const char*>(nullptr));
  // One copy per kind and thread: the stream may replace its tags at any moment.
  thread_local std::map<DWORD, std::string> copies;
  std::string text;
  if (!ch->source().tags(tags, text)) return fail(BASS_ERROR_NOTAVAIL, static_cast<const char*>(nullptr));
  // The returned pointer holds until this thread asks for the same kind again or ends. Kinds are
  // told apart by their low 16 bits, and adding one to the map does not move the strings of the
  // others.
  std::string& kept = copies[tags & 0xffff];
  kept = std::move(text);
  succeed();
  return kept.c_str();
}

}  // extern "C"
