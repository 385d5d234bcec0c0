/*
 * Pulls PCM from a source as interleaved floats, runs it through the equalisers, peak meter,
 * encoders and position callbacks in readProcessed, then hands it on by one of two routes. getData
 * converts it to the channel's own sample format; mixInto turns it into stereo at the output rate,
 * queues it and adds it to the mix. Mixing runs ahead of hearing, so marks_ ties output frames to
 * source frames, and heardPositionBytes, heardLevel and rewindTo work from it. Callbacks are never
 * run here, only appended to a due list for the caller. A seek clears the queue, the marks and the
 * ended state together.
 */
#include "platform/audio/engine/Channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace platform::audio {
namespace {

// Limits that setEqParams enforces; a value outside them is refused, not clamped.
constexpr float kMinEqCentre = 80.0f;
constexpr float kMaxEqCentre = 16000.0f;
constexpr float kMaxEqGain = 15.0f;
constexpr float kMinEqBandwidth = 1.0f;
constexpr float kMaxEqBandwidth = 36.0f;

// At 44100 Hz this gives 441 frames and readFrames gives 4410. The floor of 64 keeps both above
// zero at very low rates, where a zero step would loop forever.
int64_t blockFrames(uint32_t rate) { return std::max<int64_t>(64, rate / 100); }  // ~10 ms: peaks and level
int64_t readFrames(uint32_t rate) { return std::max<int64_t>(64, rate / 10); }   // ~100 ms per source read

}  // namespace

Channel::Channel(DWORD handle, std::unique_ptr<PcmSource> source, DWORD flags, std::string filename, HPLUGIN plugin)
    : handle_(handle), source_(std::move(source)), flags_(flags), filename_(std::move(filename)), plugin_(plugin) {
  const PcmInfo& info = source_->info();
  // The low word must be exactly 8 and bit 0x10000 clear for the source to count as 8-bit.
  eightBitSource_ = (info.origres & 0xffff) == 8 && !(info.origres & 0x10000);
  // A float request wins over an 8-bit source. The size chosen here sets bytesPerFrame, and so the
  // meaning of every byte position and length the channel takes or returns.
  if (flags_ & BASS_SAMPLE_FLOAT) bytesPerSample_ = 4;
  else if (eightBitSource_) bytesPerSample_ = 1;
  else bytesPerSample_ = 2;
}

// swr_free accepts a null context, so a channel that never resampled needs no check.
Channel::~Channel() { swr_free(&swr_); }

void Channel::fillInfo(BASS_CHANNELINFO& info) const {
  const PcmInfo& src = source_->info();
  info.freq = src.rate;
  info.chans = src.chans;
  // The 8-bit flag comes from the sample size in use, so it appears even when the creator did not
  // pass it.
  info.flags = (flags_ & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE)) |
               (bytesPerSample_ == 1 ? static_cast<DWORD>(BASS_SAMPLE_8BITS) : 0u);
  info.ctype = src.ctype;
  info.origres = src.origres;
  info.plugin = plugin_;
  info.sample = 0;
  // The pointer leads into filename_, so it is valid only while the channel lives.
  info.filename = filename_.empty() ? nullptr : filename_.c_str();
}

DWORD Channel::activity(uint64_t heard) const {
  if (freed_) return BASS_ACTIVE_STOPPED;
  // Decode-only channels ignore state_: they count as playing until their data ends.
  if (isDecodeOnly()) return ended_ ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_PLAYING;
  switch (state_) {
    case State::Playing: return BASS_ACTIVE_PLAYING;
    case State::Paused: return BASS_ACTIVE_PAUSED;
    // With the default UINT64_MAX for heard, the end can never still be sounding, so an ended
    // channel reports stopped at once.
    default: return endedInMix_ && endOut_ > heard ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;  // the end still sounds
  }
}

void Channel::play(bool restart) {
  if (restart || ended_) setPositionBytes(0);  // an ended channel starts over
  // rewindTo uses the held position only while held_ is set, so a rewind meant to honour it has to
  // come before play.
  held_ = false;
  state_ = State::Playing;
  playingFlag_ = true;
}

// ---- position ---------------------------------------------------------------------------------

int64_t Channel::lengthBytes() const {
  int64_t frames = source_->info().lengthFrames;
  // A negative frame count means the length is unknown and is passed on as -1, not scaled.
  return frames < 0 ? -1 : frames * static_cast<int64_t>(bytesPerFrame());
}

int Channel::setPositionBytes(uint64_t bytes) {
  // Rounds down to a whole frame: byte 10 with 4-byte frames is frame 2. A position equal to the
  // length is accepted; the check is skipped when the length is unknown.
  uint64_t frame = bytes / bytesPerFrame();
  int64_t length = source_->info().lengthFrames;
  if (length >= 0 && frame > static_cast<uint64_t>(length)) return BASS_ERROR_POSITION;
  if (!source_->seek(frame)) return BASS_ERROR_POSITION;
  positionFrames_ = frame;
  // Reached only after a successful seek. Frames already queued belong to the old position and
  // must not be mixed after it.
  resetPlaybackPath();
  ended_ = false;
  // Peak blocks carry source frame numbers, and heardLevel expects those to rise from block to
  // block, which a backward seek would break.
  peaks_.clear();
  for (Effect& e : effects_) e.eq.reset();
  return BASS_OK;
}

uint64_t Channel::bytesForSeconds(double seconds) const {
  // Written as a negation so that NaN gives 0 as well.
  if (!(seconds > 0)) return 0;
  // The small addend absorbs rounding error: a product of 440.99999999 becomes frame 441, not 440.
  double frames = std::floor(seconds * rate() + 1e-7);
  // Caps the result just below 2^64 bytes, since converting a larger or infinite double to an
  // integer is undefined.
  if (frames > 1.8e19 / bytesPerFrame()) return UINT64_MAX;
  return static_cast<uint64_t>(frames) * bytesPerFrame();
}

double Channel::secondsForBytes(uint64_t bytes) const {
  return static_cast<double>(bytes) / bytesPerFrame() / rate();
}

// ---- data path --------------------------------------------------------------------------------

int64_t Channel::readProcessed(float* out, int64_t frames, std::vector<DueSync>& due) {
  // Both data routes read through here. The result is shorter than asked only when the source runs
  // dry, and sourceDry_ then stays set until a seek.
  const uint32_t ch = chans();
  const int64_t block = readFrames(rate());
  const int64_t peakBlock = blockFrames(rate());
  int64_t total = 0;
  while (total < frames && !sourceDry_) {
    int64_t want = std::min(block, frames - total);
    int64_t n = source_->read(out + total * ch, want);
    // Asked after each read and before the end test, so an error on the read that ends the channel
    // is still reported.
    if (int64_t sector = source_->takeReadError(); sector >= 0) fireErrorSyncs(static_cast<DWORD>(sector), due);
    if (n <= 0) {
      sourceDry_ = true;  // the end, or data broken beyond repair: either way the channel ends
      break;
    }
    applyEffects(out + total * ch, n);
    // Splits the read into blocks of about 10 ms so old peaks can be dropped in small steps.
    // positionFrames_ has not moved yet, hence the added offset for each block's end.
    for (int64_t at = 0; at < n; at += peakBlock) {
      const int64_t part = std::min(peakBlock, n - at);
      trackPeaks(out + (total + at) * ch, part, positionFrames_ + static_cast<uint64_t>(at + part));
    }
    // Encoders run after the effects, so they get the equalised sound, but without volume_, which
    // is applied only in mixInto.
    for (const auto& encoder : encoders_) encoder->feed(out + total * ch, n, isDecodeOnly());
    uint64_t from = positionFrames_;
    positionFrames_ += static_cast<uint64_t>(n);
    firePositionSyncs(from, positionFrames_, due);
    total += n;
  }
  return total;
}

void Channel::applyEffects(float* samples, int64_t frames) {
  // The list is kept sorted by addEq, so higher priorities process first and each equaliser works
  // on the output of the one before.
  for (Effect& e : effects_) e.eq.process(samples, frames, chans());
}

void Channel::trackPeaks(const float* samples, int64_t frames, uint64_t end) {
  // Only the first two channels are measured; a mono peak is copied to both sides.
  const uint32_t ch = chans();
  float left = 0, right = 0;
  int64_t i = 0;
#if defined(__SSE2__)
  if (ch <= 2) {
    // Four samples at a time: lanes hold left, right, left, right (mono: all left).
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 peak = _mm_setzero_ps();
    const int64_t samplesTotal = frames * ch;
    int64_t at = 0;
    for (; at + 4 <= samplesTotal; at += 4) peak = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + at), magnitude), peak);  // a NaN keeps the peak
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    left = std::max(lanes[0], lanes[2]);
    right = std::max(lanes[1], lanes[3]);
    if (ch == 1) left = right = std::max(left, right);
    // The scalar loop takes over here. Five stereo frames are 10 samples: the vector loop covers
    // 8, so i starts at 4 and the last frame is still measured.
    i = at / ch;
  }
#endif
  for (; i < frames; ++i) {
    left = std::max(left, std::fabs(samples[i * ch]));
    if (ch > 1) right = std::max(right, std::fabs(samples[i * ch + 1]));
  }
  if (ch == 1) right = left;
  peaks_.push_back(PeakBlock{frames, left, right, end});
  // keep about the last 20 ms, and for a playing channel what is decoded ahead of hearing as well
  const int64_t window = std::max<int64_t>(1, rate() / 50) + static_cast<int64_t>(isDecodeOnly() ? 0 : peakHistory_);
  int64_t kept = 0;
  for (const PeakBlock& b : peaks_) kept += b.frames;
  // A block goes only if the rest still fills the window, and the newest one always stays.
  while (peaks_.size() > 1 && kept - peaks_.front().frames >= window) {
    kept -= peaks_.front().frames;
    peaks_.pop_front();
  }
}

DWORD Channel::level() const {
  // Takes the maximum over all kept blocks, which for a playing channel includes sound not heard
  // yet; heardLevel narrows that down.
  float left = 0, right = 0;
  for (const PeakBlock& b : peaks_) {
    left = std::max(left, b.left);
    right = std::max(right, b.right);
  }
  // Full scale is 32768, which still fits in 16 bits, so the left value cannot spill into the
  // right word.
  auto scale = [](float v) { return static_cast<DWORD>(std::lround(std::min(v, 1.0f) * 32768.0f)); };
  return scale(left) | (scale(right) << 16);
}

void Channel::firePositionSyncs(uint64_t fromFrame, uint64_t toFrame, std::vector<DueSync>& due) {
  for (size_t i = 0; i < syncs_.size();) {
    const Sync& s = syncs_[i];
    if ((s.type & 0xffff) == BASS_SYNC_POS) {
      uint64_t at = s.param / bytesPerFrame();
      // The range includes its start and excludes its end, so back-to-back reads fire a position
      // once. With 4-byte frames, param 4000 is frame 1000: a read ending at 1000 leaves it to the
      // next read.
      if (at >= fromFrame && at < toFrame) {
        due.push_back(DueSync{s.proc, s.handle, handle_, 0, s.user, (s.type & BASS_SYNC_MIXTIME) != 0});
        if (s.type & BASS_SYNC_ONETIME) {
          // Erased only after the DueSync is built, because s refers into this vector. The next
          // entry slides into index i, so i is not advanced.
          syncs_.erase(syncs_.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
      }
    }
    ++i;
  }
}

void Channel::fireErrorSyncs(DWORD data, std::vector<DueSync>& due) {
  constexpr DWORD kReadErrorSync = 1000;  // BASS_SYNC_CD_ERROR
  // The data value, the sector reported by the source, is passed to each matching callback.
  for (size_t i = 0; i < syncs_.size();) {
    const Sync& s = syncs_[i];
    if ((s.type & 0xffff) == kReadErrorSync) {
      due.push_back(DueSync{s.proc, s.handle, handle_, data, s.user, (s.type & BASS_SYNC_MIXTIME) != 0});
      if (s.type & BASS_SYNC_ONETIME) {
        syncs_.erase(syncs_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    ++i;
  }
}

void Channel::reachEnd(std::vector<DueSync>& due) {
  // Makes the end callbacks fire once per run; setPositionBytes clears ended_ and so arms them
  // again.
  if (ended_) return;
  ended_ = true;
  state_ = State::Stopped;
  playingFlag_ = false;
  for (size_t i = 0; i < syncs_.size();) {
    const Sync& s = syncs_[i];
    if ((s.type & 0xffff) == BASS_SYNC_END) {
      due.push_back(DueSync{s.proc, s.handle, handle_, 0, s.user, (s.type & BASS_SYNC_MIXTIME) != 0});
      if (s.type & BASS_SYNC_ONETIME) {
        syncs_.erase(syncs_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    ++i;
  }
}

void Channel::convertToChannelFormat(const float* in, int64_t frames, uint8_t* out) const {
  const int64_t samples = frames * chans();
  if (bytesPerSample_ == 4) {
    std::memcpy(out, in, static_cast<size_t>(samples) * sizeof(float));
  } else if (bytesPerSample_ == 2) {
    auto* dst = reinterpret_cast<int16_t*>(out);
    int64_t i = 0;
#if defined(__SSE2__)
    // Eight at a time: the same rounding (to nearest) and limits as the loop below.
    const __m128 scale = _mm_set1_ps(32768.0f), low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
    for (; i + 8 <= samples; i += 8) {
      // The limits must come before the integer conversion: it turns any out-of-range value into
      // the lowest integer, so a loud positive peak would flip to -32768.
      const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), low), high);
      const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), low), high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
#endif
    // Handles the samples left over from groups of eight, or all of them without SSE2.
    for (; i < samples; ++i) {
      long v = std::lrintf(in[i] * 32768.0f);
      dst[i] = static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
    }
  } else {
    for (int64_t i = 0; i < samples; ++i) {
      // Unsigned 8-bit is centred on 128: silence gives 128, -1.0 gives 0, and 1.0 gives 256,
      // which is clamped to 255.
      long v = std::lrintf(in[i] * 128.0f) + 128;
      out[i] = static_cast<uint8_t>(std::clamp(v, 0L, 255L));
    }
  }
}

int64_t Channel::getData(void* buffer, uint32_t length, std::vector<DueSync>& due) {
  if (ended_) return -1;
  // A trailing part of a frame is ignored. A length below one frame returns 0, which does not mean
  // the end.
  const int64_t frames = length / bytesPerFrame();
  if (frames == 0) return 0;
  scratch_.resize(static_cast<size_t>(frames) * chans());
  int64_t n = readProcessed(scratch_.data(), frames, due);
  // The call that meets the end still returns the frames it got, while the end callbacks are
  // already due; the next call returns -1.
  if (sourceDry_) reachEnd(due);
  if (n == 0) return -1;
  convertToChannelFormat(scratch_.data(), n, static_cast<uint8_t*>(buffer));
  return n * bytesPerFrame();
}

void Channel::resetPlaybackPath() {
  // Also discards samples delayed inside the resampler. appendResampled builds a new one when
  // needed.
  swr_free(&swr_);
  resampled_.clear();
  resampledOffset_ = 0;
  sourceDry_ = false;
  marks_.clear();
  mixedAny_ = false;
  endedInMix_ = false;
  held_ = false;
}

// The source frame that the queued frame at queueOffset comes from.
uint64_t Channel::sourcePositionAt(size_t queueOffset) const {
  const double inRate = frequency_ > 0 ? frequency_ : static_cast<double>(rate());
  // Source frames per output frame: 0.91875 for 44100 to 48000. Before the first mix outRate_ is 0
  // and the ratio falls back to 1.
  const double ratio = outRate_ ? inRate / outRate_ : 1.0;
  const size_t queued = resampled_.size() / 2;
  // Counts back from the decoding position by what is still queued after the offset: 480 output
  // frames at ratio 0.91875 are 441 source frames.
  const auto ahead = static_cast<uint64_t>(std::llround(static_cast<double>(queued - std::min(queueOffset, queued)) * ratio));
  return positionFrames_ > ahead ? positionFrames_ - ahead : 0;
}

uint64_t Channel::heardPositionBytes(uint64_t heard) const {
  if (isDecodeOnly()) return positionBytes();
  if (held_) return heldPos_ * bytesPerFrame();
  // Nothing mixed is still waiting to be heard, so the position is that of the next frame to mix.
  if (!mixedAny_ || marks_.empty() || heard >= mixedEnd_) return sourcePositionAt(resampledOffset_) * bytesPerFrame();
  const double inRate = frequency_ > 0 ? frequency_ : static_cast<double>(rate());
  const double ratio = outRate_ ? inRate / outRate_ : 1.0;
  // the first stretch that ends after the heard frame
  auto it = std::upper_bound(marks_.begin(), marks_.end(), heard, [](uint64_t h, const Mark& m) { return h < m.outEnd; });
  if (it == marks_.end()) return sourcePositionAt(resampledOffset_) * bytesPerFrame();
  // Limited to the stretch, so a heard frame in a gap before it gives its start. For outEnd 960,
  // 480 frames and sourcePos 882, heard 800 at ratio 0.91875 goes back 160 output or 147 source
  // frames, to 735.
  const uint64_t before = std::min<uint64_t>(it->outEnd - heard, it->frames);
  const auto back = static_cast<uint64_t>(std::llround(static_cast<double>(before) * ratio));
  return (it->sourcePos > back ? it->sourcePos - back : 0) * bytesPerFrame();
}

DWORD Channel::heardLevel(uint64_t heard) const {
  // the peaks of the last 20 ms of source heard
  const uint64_t window = std::max<uint32_t>(1, rate() / 50);
  // A stalled stream (a station that stopped sending) is silent once the last of its sound has been heard.
  if (!held_ && (marks_.empty() || heard >= marks_.back().outEnd + std::max<uint64_t>(1, outRate_ / 50))) return 0;
  const uint64_t at = heardPositionBytes(heard) / bytesPerFrame();
  float left = 0, right = 0;
  // Runs from newest to oldest, so the first block that ended a full window ago stops the search.
  for (auto it = peaks_.rbegin(); it != peaks_.rend(); ++it) {
    if (it->end - static_cast<uint64_t>(it->frames) > at) continue;  // not heard yet
    if (it->end + window <= at) break;
    left = std::max(left, it->left);
    right = std::max(right, it->right);
  }
  auto scale = [](float v) { return static_cast<DWORD>(std::lround(std::min(v, 1.0f) * 32768.0f)); };
  return scale(left) | (scale(right) << 16);
}

void Channel::rewindTo(uint64_t outFrame) {
  if (held_ && mixedAny_) {
    // Paused or stopped: the next play starts at the held position exactly.
    const double inRate = frequency_ > 0 ? frequency_ : static_cast<double>(rate());
    const double ratio = outRate_ ? inRate / outRate_ : 1.0;
    // The offset is worked out from the end of the queue: with decoding at 4410, a hold at 3969
    // and ratio 0.91875, 441 source frames become 480 queued ones. It moves only if the queue
    // holds that many.
    const size_t queued = resampled_.size() / 2;
    const uint64_t ahead = positionFrames_ > heldPos_ ? positionFrames_ - heldPos_ : 0;
    const auto back = static_cast<size_t>(std::llround(static_cast<double>(ahead) / ratio));
    if (back <= queued) resampledOffset_ = queued - back;
    mixedEnd_ = std::min(mixedEnd_, outFrame);
    while (!marks_.empty() && marks_.back().outEnd > outFrame) marks_.pop_back();
    return;
  }
  if (!mixedAny_ || mixedEnd_ <= outFrame) return;
  // A channel whose end was mixed has had its end callbacks: its unheard tail is not played again.
  if (endedInMix_) return;
  // Goes no further back than the current unbroken run, since output before it includes frames
  // this channel did not fill. With mixedEnd_ 10000, outFrame 9000 and segmentStart_ 9400, 600
  // frames are taken back.
  const uint64_t from = std::max(outFrame, segmentStart_);
  const uint64_t back = mixedEnd_ - from;
  // Mixed frames stay in the queue before the offset, so stepping back is enough to play them
  // again. The limit keeps the unsigned offset from wrapping.
  resampledOffset_ -= static_cast<size_t>(std::min<uint64_t>(back, resampledOffset_));
  mixedEnd_ = from;
  while (!marks_.empty() && marks_.back().outEnd > from) marks_.pop_back();
}

bool Channel::appendResampled(const float* in, int64_t frames, uint32_t outRate) {
  const uint32_t ch = chans();
  float inRate = frequency_ > 0 ? frequency_ : static_cast<float>(rate());
  // Plain copying is allowed only while no resampler exists. Once there is one it may hold delayed
  // samples, so it stays in use until a reset even if the rates become equal.
  bool direct = !swr_ && ch <= 2 && static_cast<uint32_t>(std::lround(inRate)) == outRate;
  if (direct) {
    // A null input asks for a flush, and the direct path holds nothing back.
    if (!in) return true;
    size_t base = resampled_.size();
    resampled_.resize(base + static_cast<size_t>(frames) * 2);
    float* dst = resampled_.data() + base;
    for (int64_t i = 0; i < frames; ++i) {
      dst[2 * i] = in[i * ch];
      dst[2 * i + 1] = in[i * ch + (ch > 1 ? 1 : 0)];
    }
    return true;
  }
  // A changed playback or output rate needs a new context, as the rates are fixed when it is set
  // up.
  if (!swr_ || swrOutRate_ != outRate || swrInRate_ != inRate) {
    if (!in && !swr_) return true;  // nothing buffered to flush
    swr_free(&swr_);
    AVChannelLayout inLayout{};
    // The source layout is assumed from the channel count alone; the resampler then converts it to
    // stereo.
    av_channel_layout_default(&inLayout, static_cast<int>(ch));
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
    int rc = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(outRate), &inLayout,
                                 AV_SAMPLE_FMT_FLT, static_cast<int>(std::lround(inRate)), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (rc < 0 || swr_init(swr_) < 0) {
      // Leaves swr_ null so a half-built context is never used. The false result makes mixInto end
      // the channel.
      swr_free(&swr_);
      return false;
    }
    swrOutRate_ = outRate;
    swrInRate_ = inRate;
  }
  // An upper bound that includes samples already buffered in the resampler, so a flush with zero
  // new frames gets room too.
  int capacity = swr_get_out_samples(swr_, static_cast<int>(frames));
  if (capacity <= 0) return true;
  scratchOut_.resize(static_cast<size_t>(capacity) * 2);
  uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(scratchOut_.data())};
  const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in)};
  int produced = swr_convert(swr_, outPlanes, capacity, in ? inPlanes : nullptr, static_cast<int>(frames));
  if (produced < 0) return false;
  // Only the frames really produced are queued, two floats each; the capacity may be larger.
  resampled_.insert(resampled_.end(), scratchOut_.begin(), scratchOut_.begin() + produced * 2);
  return true;
}

bool Channel::refillResampled(size_t wanted, uint32_t outRate, std::vector<DueSync>& due) {
  const uint32_t ch = chans();
  float inRate = frequency_ > 0 ? frequency_ : static_cast<float>(rate());
  // Repeats because the resampler can hold samples back and give fewer frames than the input
  // suggests.
  while (resampled_.size() / 2 - resampledOffset_ < wanted && !sourceDry_) {
    size_t missing = wanted - (resampled_.size() / 2 - resampledOffset_);
    // Converts the shortage to source frames, rounded up with 8 to spare: 480 missing at 44100 to
    // 48000 asks for 441 + 8 = 449.
    int64_t need = static_cast<int64_t>(std::ceil(missing * static_cast<double>(inRate) / outRate)) + 8;
    scratch_.resize(static_cast<size_t>(need) * ch);
    int64_t n = readProcessed(scratch_.data(), need, due);
    if (n > 0 && !appendResampled(scratch_.data(), n, outRate)) return false;
    // Flushes after the last data has been queued. The loop ends with sourceDry_, so this happens
    // once and the resampler's tail is not lost.
    if (sourceDry_ && !appendResampled(nullptr, 0, outRate)) return false;
  }
  return true;
}

bool Channel::mixInto(float* mix, size_t frames, uint32_t outRate, std::vector<DueSync>& due, uint64_t outStart,
                      size_t keep) {
  // A paused or stopped channel adds nothing but returns true unless it has ended.
  if (freed_ || state_ != State::Playing) return !ended_;
  outRate_ = outRate;
  const double inRate = frequency_ > 0 ? frequency_ : static_cast<double>(rate());
  // Set before the refill because trackPeaks trims by it. With keep 24000 at 48000 Hz and a 44100
  // Hz source it is 22050 + 8820 = 30870 frames.
  peakHistory_ = static_cast<uint64_t>(static_cast<double>(keep) * inRate / outRate) + rate() / 5;
  if (!refillResampled(frames, outRate, due)) sourceDry_ = true;  // conversion failure ends the channel
  size_t available = resampled_.size() / 2 - resampledOffset_;
  size_t take = std::min(frames, available);
  // A start that does not continue the last mix opens a new run, which later limits rewindTo.
  if (!mixedAny_ || outStart != mixedEnd_) segmentStart_ = outStart;
  mixedAny_ = true;
  const float* src = resampled_.data() + resampledOffset_ * 2;
  const size_t stretch = std::max<size_t>(1, outRate / 100);
  const float volume = volume_;
  for (size_t done = 0; done < take;) {
    const size_t n = std::min(stretch, take - done);
    // Adds to what is there, so several channels can share one buffer. Nothing is clamped here.
    for (size_t i = 2 * done; i < 2 * (done + n); ++i) mix[i] += src[i] * volume;
    done += n;
    // The offset has not moved yet, so done is added to get the source position at the end of this
    // stretch.
    marks_.push_back(Mark{outStart + done, static_cast<uint32_t>(n), sourcePositionAt(resampledOffset_ + done)});
  }
  resampledOffset_ += take;
  mixedEnd_ = outStart + take;
  // Keep what a flush may take the channel back over, and no more.
  if (resampledOffset_ > keep + outRate / 4) {  // in batches: each drop moves what stays
    const size_t drop = resampledOffset_ - keep;
    resampled_.erase(resampled_.begin(), resampled_.begin() + static_cast<std::ptrdiff_t>(drop * 2));
    resampledOffset_ -= drop;
  }
  while (!marks_.empty() && marks_.front().outEnd + keep < mixedEnd_) marks_.pop_front();
  // The channel ends only once its queue is empty too; leftover frames wait for the next call.
  if (sourceDry_ && available == take) {
    reachEnd(due);
    endedInMix_ = true;
    // activity compares this with the frames heard, to report playing until the last frame has
    // sounded.
    endOut_ = mixedEnd_;
    return false;
  }
  return true;
}

// ---- attributes -------------------------------------------------------------------------------

bool Channel::getAttribute(DWORD attrib, float& value) const {
  switch (attrib) {
    case BASS_ATTRIB_FREQ: value = frequency_ > 0 ? frequency_ : static_cast<float>(rate()); return true;
    case BASS_ATTRIB_VOL: value = volume_; return true;
    default: return false;
  }
}

bool Channel::setAttribute(DWORD attrib, float value) {
  switch (attrib) {
    case BASS_ATTRIB_FREQ:
      // Zero removes the override, so getAttribute reports the source's own rate again.
      if (value == 0) {
        frequency_ = 0;
        return true;
      }
      // The negated test also rejects NaN. An accepted rate applies to sound resampled from now
      // on, not to frames already queued.
      if (!(value >= 100.0f && value <= 768000.0f)) return false;
      frequency_ = value;
      return true;
    case BASS_ATTRIB_VOL:
      // Values above 1 amplify. Volume is applied while mixing, so queued frames follow the
      // change, but getData output does not.
      if (!(value >= 0.0f && value <= 16.0f)) return false;
      volume_ = value;
      return true;
    default: return false;
  }
}

// ---- effects ----------------------------------------------------------------------------------

void Channel::addEq(HFX fx, int priority) {
  // Starts with zero gain. The rising order number makes equalisers of equal priority run in the
  // order they were added.
  Effect e{fx, priority, effectOrder_++, BASS_DX8_PARAMEQ{1000.0f, 12.0f, 0.0f}, PeakingEq{}};
  e.eq.configure(rate(), e.params.fCenter, e.params.fBandwidth, e.params.fGain);
  effects_.push_back(std::move(e));
  std::stable_sort(effects_.begin(), effects_.end(), [](const Effect& a, const Effect& b) {
    return a.priority != b.priority ? a.priority > b.priority : a.order < b.order;
  });
}

Channel::Effect* Channel::findEffect(HFX fx) {
  // The pointer is good only until the next addEq or removeFx, which move elements of the vector.
  for (Effect& e : effects_)
    if (e.handle == fx) return &e;
  return nullptr;
}

const Channel::Effect* Channel::findEffect(HFX fx) const {
  for (const Effect& e : effects_)
    if (e.handle == fx) return &e;
  return nullptr;
}

bool Channel::removeFx(HFX fx) {
  auto it = std::find_if(effects_.begin(), effects_.end(), [fx](const Effect& e) { return e.handle == fx; });
  if (it == effects_.end()) return false;
  effects_.erase(it);
  return true;
}

bool Channel::setEqParams(HFX fx, const BASS_DX8_PARAMEQ& p) {
  Effect* e = findEffect(fx);
  if (!e) return false;
  // Everything is checked before anything is stored, so a refused call leaves the old settings
  // working. NaN fails these tests too.
  if (!(p.fCenter >= kMinEqCentre && p.fCenter <= kMaxEqCentre) ||
      !(p.fBandwidth >= kMinEqBandwidth && p.fBandwidth <= kMaxEqBandwidth) ||
      !(p.fGain >= -kMaxEqGain && p.fGain <= kMaxEqGain))
    return false;
  e->params = p;
  e->eq.configure(rate(), p.fCenter, p.fBandwidth, p.fGain);
  return true;
}

bool Channel::getEqParams(HFX fx, BASS_DX8_PARAMEQ& p) const {
  const Effect* e = findEffect(fx);
  if (!e) return false;
  p = e->params;
  return true;
}

std::vector<HFX> Channel::effectHandles() const {
  // Listed in processing order, highest priority first.
  std::vector<HFX> out;
  for (const Effect& e : effects_) out.push_back(e.handle);
  return out;
}

// ---- callbacks --------------------------------------------------------------------------------

bool Channel::addSync(HSYNC sync, DWORD type, QWORD param, SYNCPROC* proc, void* user) {
  syncs_.push_back(Sync{sync, type, param, proc, user});
  return true;
}

bool Channel::removeSync(HSYNC sync) {
  auto it = std::find_if(syncs_.begin(), syncs_.end(), [sync](const Sync& s) { return s.handle == sync; });
  if (it == syncs_.end()) return false;
  syncs_.erase(it);
  return true;
}

void Channel::collectSyncs(DWORD type, std::vector<DueSync>& due) {
  for (size_t i = 0; i < syncs_.size();) {
    const Sync& s = syncs_[i];
    // Clears just the top byte, so type must match in all lower 24 bits, unlike the 16-bit
    // comparison used for position, error and end callbacks.
    if ((s.type & 0x00ffffffu) == type) {
      due.push_back(DueSync{s.proc, s.handle, handle_, 0, s.user, (s.type & BASS_SYNC_MIXTIME) != 0});
      if (s.type & BASS_SYNC_ONETIME) {
        syncs_.erase(syncs_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    ++i;
  }
}

std::vector<HSYNC> Channel::syncHandles() const {
  // A copy, so the caller can remove callbacks while going through the list.
  std::vector<HSYNC> out;
  for (const Sync& s : syncs_) out.push_back(s.handle);
  return out;
}

}  // namespace platform::audio
