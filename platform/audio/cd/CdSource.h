// A CD track as a PCM source: sectors of 588 stereo frames read through a SectorReader (paranoia on a
// drive or an image). A sector that cannot be read after the reader's bounded retries plays as silence
// and is reported once per read call (the channel turns it into the read-error sync); a second of
// failing sectors in a row ends the stream, so a pulled disc ends playback instead of stalling it.
#pragma once

#include "platform/audio/decode/PcmSource.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio::cd {

constexpr int kFramesPerSector = 588;
constexpr int kBytesPerSector = 2352;

class SectorReader {
 public:
  enum class Result { Ok, Failed };
  virtual ~SectorReader() = default;
  virtual void seek(int32_t lsn) = 0;
  // The next sector (kBytesPerSector bytes of little-endian 16-bit stereo) into out.
  virtual Result read(int16_t* out) = 0;
};

// Where each track lies on the disc; sectors < 0 marks a data track.
struct TrackSpan {
  int32_t first = 0;
  int32_t sectors = -1;
};

class CdSource : public PcmSource {
 public:
  CdSource(std::unique_ptr<SectorReader> reader, std::vector<TrackSpan> tracks, uint32_t drive);
  // False (and nothing changes) for a track that does not exist or holds data.
  bool setTrack(uint32_t track);
  uint32_t track() const { return track_; }
  uint32_t drive() const { return drive_; }

  const PcmInfo& info() const override { return info_; }
  int64_t read(float* out, int64_t frames) override;
  bool seek(uint64_t frame) override;
  int64_t takeReadError() override;

  static constexpr int kGiveUpAfter = 75;  // failing sectors in a row: one second of audio
  // ... or failing reads in a row for this long: a drive may spend seconds on one bad sector, and the
  // reads run on the thread that mixes the sound.
  static constexpr int kGiveUpAfterMs = 3000;

 private:
  bool load(int32_t sector);

  std::unique_ptr<SectorReader> reader_;
  std::vector<TrackSpan> tracks_;
  const uint32_t drive_;
  uint32_t track_ = 0;
  PcmInfo info_;
  int64_t frame_ = 0;           // position in the track
  int32_t loaded_ = -1;         // sector of the track held in buffer_
  int32_t readerAt_ = -1;       // sector of the track the reader reads next
  int failedInARow_ = 0;
  std::chrono::steady_clock::time_point firstFailure_;
  bool gaveUp_ = false;         // until the next seek or track
  int64_t pendingError_ = -1;   // first failed sector (disc address) not yet reported
  std::vector<int16_t> buffer_;
};

}  // namespace platform::audio::cd
