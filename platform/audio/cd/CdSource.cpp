/*
 * Turns whole disc sectors into float frames: read splits the wanted range at sector borders, has
 * load bring each sector into the one-sector buffer, and scales the samples. load also counts
 * failures until it gives up, a state that setTrack and seek clear, and keeps the first failed
 * address for takeReadError. The length is zero until setTrack succeeds, so read yields nothing
 * before that.
 */
#include "platform/audio/cd/CdSource.h"

#include "platform/audio/bass.h"

#include <algorithm>
#include <cstring>

namespace platform::audio::cd {

CdSource::CdSource(std::unique_ptr<SectorReader> reader, std::vector<TrackSpan> tracks, uint32_t drive)
    : reader_(std::move(reader)), tracks_(std::move(tracks)), drive_(drive), buffer_(kBytesPerSector / 2) {
  info_.rate = 44100;
  info_.chans = 2;
  info_.origres = 16;
  info_.ctype = BASS_CTYPE_STREAM_CD;
  info_.lengthFrames = 0;
}

bool CdSource::setTrack(uint32_t track) {
  if (track >= tracks_.size() || tracks_[track].sectors < 0) return false;
  track_ = track;
  info_.lengthFrames = static_cast<int64_t>(tracks_[track].sectors) * kFramesPerSector;
  frame_ = 0;
  loaded_ = -1;
  readerAt_ = -1;
  failedInARow_ = 0;
  gaveUp_ = false;
  return true;
}

bool CdSource::load(int32_t sector) {
  const TrackSpan& span = tracks_[track_];
  // Consecutive sectors need no seek; readerAt_ moves on even after a failed read.
  if (sector != readerAt_) reader_->seek(span.first + sector);
  readerAt_ = sector + 1;
  loaded_ = sector;
  if (reader_->read(buffer_.data()) == SectorReader::Result::Ok) {
    failedInARow_ = 0;
    return true;
  }
  // loaded_ already names this sector, so the silence is played and the bad sector is not tried
  // again.
  std::fill(buffer_.begin(), buffer_.end(), int16_t{0});
  if (pendingError_ < 0) pendingError_ = span.first + sector;
  const auto now = std::chrono::steady_clock::now();
  if (failedInARow_++ == 0) firstFailure_ = now;
  gaveUp_ = failedInARow_ >= kGiveUpAfter || now - firstFailure_ >= std::chrono::milliseconds(kGiveUpAfterMs);
  return !gaveUp_;
}

int64_t CdSource::read(float* out, int64_t frames) {
  if (gaveUp_) return -1;
  int64_t total = 0;
  const int64_t length = info_.lengthFrames;
  while (total < frames && frame_ < length) {
    const auto sector = static_cast<int32_t>(frame_ / kFramesPerSector);
    // Frames already converted are returned first; the next call then gets -1 through gaveUp_.
    if (sector != loaded_ && !load(sector)) return total > 0 ? total : -1;
    const int64_t offset = frame_ % kFramesPerSector;
    // At frame 1000 the sector is 1 and the offset 412, so at most 176 frames are taken.
    const int64_t take = std::min({frames - total, kFramesPerSector - offset, length - frame_});
    const int16_t* src = buffer_.data() + offset * 2;
    float* dst = out + total * 2;
    for (int64_t i = 0; i < take * 2; ++i) dst[i] = static_cast<float>(src[i]) / 32768.0f;
    total += take;
    frame_ += take;
  }
  return total;
}

bool CdSource::seek(uint64_t frame) {
  if (frame > static_cast<uint64_t>(info_.lengthFrames)) return false;
  frame_ = static_cast<int64_t>(frame);
  failedInARow_ = 0;
  gaveUp_ = false;
  return true;
}

int64_t CdSource::takeReadError() {
  int64_t sector = pendingError_;
  pendingError_ = -1;
  return sector;
}

}  // namespace platform::audio::cd
