/*
 * Keeps a registry of loaded plug-in libraries and turns inputs into PCM sources, either through
 * those plug-ins or through the built-in decoders. Loading resolves the path, opens the library,
 * checks its entry and only then registers it under a new handle. Opening copies the registry,
 * asks the plug-ins in turn and wraps the stream of the first that succeeds. Each wrapped stream
 * shares ownership of its library, so freeing a handle takes the plug-in out of the registry while
 * its open streams go on working. One mutex guards the registry and the handle counter, and it is
 * not held while a plug-in's open functions run.
 */
#include "platform/audio/engine/Plugins.h"

#include "platform/audio/bassplugin.h"
#include "platform/audio/decode/Mpg123Source.h"
#include "platform/audio/engine/Engine.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace platform::audio {
namespace {

// A loaded shared object; streams it opened keep it loaded after BASS_PluginFree.
struct LoadedPlugin {
  HPLUGIN handle = 0;
  std::string path;
  void* library = nullptr;
  const BassPluginEntry* entry = nullptr;
  // Runs when the last owner lets go, be it the registry, a stream or a failed loadPlugin. The
  // library is null when dlopen itself failed.
  ~LoadedPlugin() {
    if (library) dlclose(library);
  }
};

std::mutex registryMutex;
std::vector<std::shared_ptr<LoadedPlugin>> registry;
// Incremented before use, so the first handle is 0x70000001 and 0 stays free to mean failure or,
// in freePlugin, all.
HPLUGIN nextPluginHandle = 0x70000000;  // a range of its own, apart from channel handles

// Adapts a plug-in's table of C functions to PcmSource. The stream must have passed validStream
// first, because read, seek and close are called without a null check.
class PluginSource final : public PcmSource {
 public:
  PluginSource(std::shared_ptr<LoadedPlugin> owner, const BassPluginStream& stream) : owner_(std::move(owner)), stream_(stream) {
    info_.rate = stream.rate;
    info_.chans = stream.chans;
    info_.origres = stream.origres;
    info_.ctype = stream.ctype;
    info_.lengthFrames = stream.lengthFrames;
  }
  // The destructor body runs before the members are destroyed, so owner_ still keeps the library
  // mapped while its close function executes.
  ~PluginSource() override { stream_.ops->close(stream_.state); }
  const PcmInfo& info() const override { return info_; }
  int64_t read(float* out, int64_t frames) override { return stream_.ops->read(stream_.state, out, frames); }
  bool seek(uint64_t frame) override { return stream_.ops->seek(stream_.state, frame) != 0; }
  uint64_t filePosition(uint32_t mode) const override {
    // filePosition is the one optional function here; UINT64_MAX stands for a position that is not
    // known.
    return stream_.ops->filePosition ? stream_.ops->filePosition(stream_.state, mode) : UINT64_MAX;
  }

 private:
  std::shared_ptr<LoadedPlugin> owner_;
  BassPluginStream stream_;
  PcmInfo info_;
};

// Checks what a plug-in filled in before anything relies on it: the three required functions, 1 to
// 16 channels and a rate from 1000 to 768000 Hz.
bool validStream(const BassPluginStream& s) {
  return s.ops && s.ops->read && s.ops->seek && s.ops->close && s.chans >= 1 && s.chans <= 16 && s.rate >= 1000 &&
         s.rate <= 768000;
}

// Maps a demuxer name and codec to a BASS channel type, or 0 for a pair not listed. AIFF is
// accepted with whatever codec it holds.
uint32_t classifyBuiltIn(const char* demuxer, int codecId) {
  std::string name = demuxer ? demuxer : "";
  if (name == "mp3") {
    switch (codecId) {
      case AV_CODEC_ID_MP1: return BASS_CTYPE_STREAM_MP1;
      case AV_CODEC_ID_MP2: return BASS_CTYPE_STREAM_MP2;
      case AV_CODEC_ID_MP3: return BASS_CTYPE_STREAM_MP3;
      default: return 0;
    }
  }
  if (name == "ogg") return codecId == AV_CODEC_ID_VORBIS ? BASS_CTYPE_STREAM_VORBIS : 0;
  if (name == "aiff") return BASS_CTYPE_STREAM_AIFF;
  if (name == "wav") {
    switch (codecId) {
      case AV_CODEC_ID_PCM_U8:
      case AV_CODEC_ID_PCM_S16LE:
      case AV_CODEC_ID_PCM_S24LE:
      case AV_CODEC_ID_PCM_S32LE: return BASS_CTYPE_STREAM_WAV_PCM;
      case AV_CODEC_ID_PCM_F32LE:
      case AV_CODEC_ID_PCM_F64LE: return BASS_CTYPE_STREAM_WAV_FLOAT;
      case AV_CODEC_ID_MP3: return BASS_CTYPE_STREAM_WAV | 0x55;
      case AV_CODEC_ID_ADPCM_MS: return BASS_CTYPE_STREAM_WAV | 0x02;
      case AV_CODEC_ID_ADPCM_IMA_WAV: return BASS_CTYPE_STREAM_WAV | 0x11;
      case AV_CODEC_ID_PCM_ALAW: return BASS_CTYPE_STREAM_WAV | 0x06;
      case AV_CODEC_ID_PCM_MULAW: return BASS_CTYPE_STREAM_WAV | 0x07;
      default: return 0;
    }
  }
  return 0;
}

}  // namespace

int openBuiltIn(const MediaInput& input, std::unique_ptr<PcmSource>& source) {
  // MPEG audio through libmpg123 (FFmpeg and its libraries stay unloaded); anything it does not take
  // plainly goes the FFmpeg way, whose answer (source or error) is the one of record.
  const int native = openMpg123Source(input, source);
  // A file that cannot be opened is a final answer; other errors give FFmpeg its try.
  if (native == BASS_OK || native == BASS_ERROR_FILEOPEN) return native;
  FfmpegOptions options;
  options.demuxers = "mp3,ogg,wav,aiff";
  options.classify = classifyBuiltIn;
  return openFfmpegSource(input, options, source);
}

HPLUGIN loadPlugin(const char* path, int& error) {
  if (!path || !*path) {
    error = BASS_ERROR_ILLPARAM;
    return 0;
  }
  char resolved[PATH_MAX];
  // The canonical path makes a symlink or a relative spelling of a loaded file compare equal
  // below, so it is reported as already loaded.
  if (!realpath(path, resolved)) {
    error = BASS_ERROR_FILEOPEN;
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (const auto& p : registry)
      if (p->path == resolved) {
        error = BASS_ERROR_ALREADY;
        return 0;
      }
  }
  auto plugin = std::make_shared<LoadedPlugin>();
  plugin->path = resolved;
  // RTLD_NOW makes missing symbols fail here rather than during playback, and RTLD_LOCAL keeps one
  // plug-in's symbols from resolving another's.
  plugin->library = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!plugin->library) {
    error = BASS_ERROR_NOTPLUGIN;
    return 0;
  }
  auto entryFunc = reinterpret_cast<BassPluginEntryFunc>(dlsym(plugin->library, BASS_PLUGIN_ENTRY_NAME));
  if (!entryFunc) {
    error = BASS_ERROR_NOTPLUGIN;
    return 0;
  }
  plugin->entry = entryFunc();
  if (!plugin->entry) {
    error = BASS_ERROR_NOTPLUGIN;
    return 0;
  }
  // From here on a return also unloads the library, as the local pointer is its only owner.
  if (plugin->entry->abi != BASS_PLUGIN_ABI) {
    error = BASS_ERROR_VERSION;
    return 0;
  }
  std::lock_guard<std::mutex> lock(registryMutex);
  plugin->handle = ++nextPluginHandle;
  registry.push_back(plugin);
  error = BASS_OK;
  return plugin->handle;
}

bool freePlugin(HPLUGIN handle) {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (handle == 0) {
    registry.clear();
    return true;
  }
  auto it = std::find_if(registry.begin(), registry.end(), [handle](const auto& p) { return p->handle == handle; });
  if (it == registry.end()) return false;
  // Drops only the registry's reference; the library is closed now if no stream or running
  // openWithPlugins call shares it.
  registry.erase(it);
  return true;
}

const BASS_PLUGININFO* pluginInfo(HPLUGIN handle) {
  std::lock_guard<std::mutex> lock(registryMutex);
  for (const auto& p : registry)
    if (p->handle == handle) return &p->entry->info;
  return nullptr;
}

int openWithPlugins(const MediaInput& input, std::unique_ptr<PcmSource>& source, HPLUGIN& pluginHandle) {
  std::vector<std::shared_ptr<LoadedPlugin>> plugins;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    // Copying the shared pointers keeps each library loaded through the loop, even if another
    // thread frees its handle meanwhile.
    plugins = registry;
  }
  int result = BASS_ERROR_FILEFORM;
  for (const auto& p : plugins) {
    BassPluginStream stream{};
    // An empty path marks an input held in memory. A plug-in without the matching open function
    // counts as not knowing the format.
    int rc = input.path.empty()
                 ? (p->entry->openMemory ? p->entry->openMemory(input.data, input.size, &stream) : BASS_ERROR_FILEFORM)
                 : (p->entry->openFile ? p->entry->openFile(input.path.c_str(), input.offset, input.length, &stream)
                                       : BASS_ERROR_FILEFORM);
    if (rc == BASS_OK) {
      if (!validStream(stream)) {
        // No PluginSource was made to close this stream, so it is closed here when the plug-in
        // gave a close function.
        if (stream.ops && stream.ops->close) stream.ops->close(stream.state);
        rc = BASS_ERROR_FORMAT;
      } else {
        source = std::make_unique<PluginSource>(p, stream);
        pluginHandle = p->handle;
        return BASS_OK;
      }
    }
    // Keeps the first error that says more than unknown format, while later plug-ins may still
    // succeed. Answers of FILEFORM, FORMAT, FILEOPEN end as FORMAT.
    if (rc != BASS_ERROR_FILEFORM && result == BASS_ERROR_FILEFORM) result = rc;
  }
  return result;
}

}  // namespace platform::audio
