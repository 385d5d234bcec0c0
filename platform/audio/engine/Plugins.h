// Plug-ins: shared objects that add formats (see bassplugin.h for the contract).
#pragma once

#include "platform/audio/bass.h"
#include "platform/audio/decode/FfmpegSource.h"
#include "platform/audio/decode/PcmSource.h"

#include <memory>

namespace platform::audio {

// Loads a plug-in; 0 with the error code on failure.
HPLUGIN loadPlugin(const char* path, int& error);
bool freePlugin(HPLUGIN handle);  // 0 = all
const BASS_PLUGININFO* pluginInfo(HPLUGIN handle);

// Offers an input to every loaded plug-in in load order. BASS_OK with the source and the plug-in that
// took it, BASS_ERROR_FILEFORM when none knows the format, or the first other error a plug-in gave.
int openWithPlugins(const MediaInput& input, std::unique_ptr<PcmSource>& source, HPLUGIN& plugin);

// The formats built into the engine: MP3, MP2, MP1, Ogg Vorbis, WAV, AIFF.
int openBuiltIn(const MediaInput& input, std::unique_ptr<PcmSource>& source);

}  // namespace platform::audio
