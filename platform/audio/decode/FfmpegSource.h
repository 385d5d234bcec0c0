// PCM sources decoded by FFmpeg from a file (or a window of it) or a block of memory.
#pragma once

#include "platform/audio/decode/PcmSource.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform::audio {

// Bytes arriving over time (a download): read blocks until data is there; 0 = the end. Not seekable.
class StreamInput {
 public:
  virtual ~StreamInput() = default;
  virtual int read(uint8_t* buf, int size) = 0;
};

struct MediaInput {
  std::string path;              // file to read, or empty for memory
  uint64_t offset = 0;           // start of the window in the file
  uint64_t length = 0;           // window length; 0 = up to the end of the file
  const void* data = nullptr;    // memory block (when path is empty)
  uint64_t size = 0;
  StreamInput* stream = nullptr; // a live stream (when path and data are empty); outlives the source
};

// Decides whether a demuxed stream is one of "our" formats: returns its BASS_CTYPE_xxx, or 0.
using FormatClassifier = uint32_t (*)(const char* demuxerName, int codecId);

struct FfmpegOptions {
  const char* demuxers = nullptr;   // comma-separated whitelist of FFmpeg demuxers that may probe
  FormatClassifier classify = nullptr;
};

// Opens a decoder. Returns BASS_OK and the source, or a BASS_ERROR_xxx code (FILEOPEN, FILEFORM,
// CODEC, EMPTY, CORRUPT, FORMAT, MEM).
int openFfmpegSource(const MediaInput& input, const FfmpegOptions& options, std::unique_ptr<PcmSource>& out);

}  // namespace platform::audio
