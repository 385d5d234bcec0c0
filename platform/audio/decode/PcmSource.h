// A source of PCM behind one channel: files, memory, MIDI renderings, and later downloads, CD reads.
// Sources deliver interleaved 32-bit float frames at their own rate and channel count; everything
// else (sample format, effects, resampling, mixing) is the channel's and the engine's business.
#pragma once

#include <cstdint>
#include <string>

namespace platform::audio {

struct PcmInfo {
  uint32_t rate = 0;          // frames per second
  uint32_t chans = 0;         // channels per frame
  uint32_t origres = 0;       // bits of the source, + 0x10000 for float sources; 0 = unknown
  uint32_t ctype = 0;         // BASS_CTYPE_xxx
  int64_t lengthFrames = -1;  // exact length, -1 when unknown
  uint32_t bitrate = 0;       // bits per second of the coded data, 0 = unknown
};

class PcmSource {
 public:
  virtual ~PcmSource() = default;
  virtual const PcmInfo& info() const = 0;
  // Up to `frames` frames into out; 0 = the end, negative = broken data (which ends the stream too).
  virtual int64_t read(float* out, int64_t frames) = 0;
  // Moves to a frame (0 .. length); false when the source cannot go there.
  virtual bool seek(uint64_t frame) = 0;
  // BASS_FILEPOS_xxx of the underlying file; UINT64_MAX when the mode does not apply.
  virtual uint64_t filePosition(uint32_t /*mode*/) const { return UINT64_MAX; }
  // A tag block of a BASS_TAG_xxx kind (the bytes BASS_ChannelGetTags hands out); false when absent.
  virtual bool tags(uint32_t /*kind*/, std::string& /*out*/) const { return false; }
  // Called once when the channel is freed, before its last reference goes: sources with threads of
  // their own stop them here, so no callback of theirs runs after the stream is gone.
  virtual void shutdown() {}
  // A read error the source worked around since the last call (e.g. the disc address of a CD sector
  // that could not be read); -1 when there was none.
  virtual int64_t takeReadError() { return -1; }
};

}  // namespace platform::audio
