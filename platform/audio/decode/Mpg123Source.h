// The engine's own MPEG audio decoder (layers 1 to 3) on libmpg123: a small library, so playing an
// MP3 does not need FFmpeg. It takes only input that plainly is MPEG audio (an ID3v2 tag or two
// consecutive frame headers at the start); everything else goes to the FFmpeg path as before.
#pragma once

#include "platform/audio/decode/FfmpegSource.h"
#include "platform/audio/decode/PcmSource.h"

#include <memory>

namespace platform::audio {

// BASS_OK and the source, BASS_ERROR_FILEFORM when the input is not for this decoder (or it could not
// start it: the caller then tries FFmpeg, which gives the error of record), or an open error of the file.
int openMpg123Source(const MediaInput& input, std::unique_ptr<PcmSource>& out);

}  // namespace platform::audio
