#include "platform/audio/engine/Channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace platform::audio {
namespace {

constexpr float kMinEqCentre = 80.0f;
constexpr float kMaxEqCentre = 16000.0f;
constexpr float kMaxEqGain = 15.0f;
constexpr float kMinEqBandwidth = 1.0f;
constexpr float kMaxEqBandwidth = 36.0f;

int64_t blockFrames(uint32_t rate) { return std::max<int64_t>(64, rate / 100); }  // ~10 ms

}  // namespace

Channel::Channel(DWORD handle, std::unique_ptr<PcmSource> source, DWORD flags, std::string filename, HPLUGIN plugin)
    : handle_(handle), source_(std::move(source)), flags_(flags), filename_(std::move(filename)), plugin_(plugin) {
  const PcmInfo& info = source_->info();
  eightBitSource_ = (info.origres & 0xffff) == 8 && !(info.origres & 0x10000);
  if (flags_ & BASS_SAMPLE_FLOAT) bytesPerSample_ = 4;
  else if (eightBitSource_) bytesPerSample_ = 1;
  else bytesPerSample_ = 2;
}

Channel::~Channel() { swr_free(&swr_); }

void Channel::fillInfo(BASS_CHANNELINFO& info) const {
  const PcmInfo& src = source_->info();
  info.freq = src.rate;
  info.chans = src.chans;
  info.flags = (flags_ & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE)) |
               (bytesPerSample_ == 1 ? static_cast<DWORD>(BASS_SAMPLE_8BITS) : 0u);
  info.ctype = src.ctype;
  info.origres = src.origres;
  info.plugin = plugin_;
  info.sample = 0;
  info.filename = filename_.empty() ? nullptr : filename_.c_str();
}

DWORD Channel::activity() const {
  if (freed_) return BASS_ACTIVE_STOPPED;
  if (isDecodeOnly()) return ended_ ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_PLAYING;
  switch (state_) {
    case State::Playing: return BASS_ACTIVE_PLAYING;
    case State::Paused: return BASS_ACTIVE_PAUSED;
    default: return BASS_ACTIVE_STOPPED;
  }
}

void Channel::play(bool restart) {
  if (restart || ended_) setPositionBytes(0);  // an ended channel starts over
  state_ = State::Playing;
  playingFlag_ = true;
}

// ---- position ---------------------------------------------------------------------------------

int64_t Channel::lengthBytes() const {
  int64_t frames = source_->info().lengthFrames;
  return frames < 0 ? -1 : frames * static_cast<int64_t>(bytesPerFrame());
}

int Channel::setPositionBytes(uint64_t bytes) {
  uint64_t frame = bytes / bytesPerFrame();
  int64_t length = source_->info().lengthFrames;
  if (length >= 0 && frame > static_cast<uint64_t>(length)) return BASS_ERROR_POSITION;
  if (!source_->seek(frame)) return BASS_ERROR_POSITION;
  positionFrames_ = frame;
  resetPlaybackPath();
  ended_ = false;
  peaks_.clear();
  for (Effect& e : effects_) e.eq.reset();
  return BASS_OK;
}

uint64_t Channel::bytesForSeconds(double seconds) const {
  if (!(seconds > 0)) return 0;
  double frames = std::floor(seconds * rate() + 1e-7);
  if (frames > 1.8e19 / bytesPerFrame()) return UINT64_MAX;
  return static_cast<uint64_t>(frames) * bytesPerFrame();
}

double Channel::secondsForBytes(uint64_t bytes) const {
  return static_cast<double>(bytes) / bytesPerFrame() / rate();
}

// ---- data path --------------------------------------------------------------------------------

int64_t Channel::readProcessed(float* out, int64_t frames, std::vector<DueSync>& due) {
  const uint32_t ch = chans();
  const int64_t block = blockFrames(rate());
  int64_t total = 0;
  while (total < frames && !sourceDry_) {
    int64_t want = std::min(block, frames - total);
    int64_t n = source_->read(out + total * ch, want);
    if (int64_t sector = source_->takeReadError(); sector >= 0) fireErrorSyncs(static_cast<DWORD>(sector), due);
    if (n <= 0) {
      sourceDry_ = true;  // the end, or data broken beyond repair: either way the channel ends
      break;
    }
    applyEffects(out + total * ch, n);
    trackPeaks(out + total * ch, n);
    uint64_t from = positionFrames_;
    positionFrames_ += static_cast<uint64_t>(n);
    firePositionSyncs(from, positionFrames_, due);
    total += n;
  }
  return total;
}

void Channel::applyEffects(float* samples, int64_t frames) {
  for (Effect& e : effects_) e.eq.process(samples, frames, chans());
}

void Channel::trackPeaks(const float* samples, int64_t frames) {
  const uint32_t ch = chans();
  float left = 0, right = 0;
  for (int64_t i = 0; i < frames; ++i) {
    left = std::max(left, std::fabs(samples[i * ch]));
    if (ch > 1) right = std::max(right, std::fabs(samples[i * ch + 1]));
  }
  if (ch == 1) right = left;
  peaks_.push_back(PeakBlock{frames, left, right});
  // keep about the last 20 ms
  const int64_t window = std::max<int64_t>(1, rate() / 50);
  int64_t kept = 0;
  for (const PeakBlock& b : peaks_) kept += b.frames;
  while (peaks_.size() > 1 && kept - peaks_.front().frames >= window) {
    kept -= peaks_.front().frames;
    peaks_.erase(peaks_.begin());
  }
}

DWORD Channel::level() const {
  float left = 0, right = 0;
  for (const PeakBlock& b : peaks_) {
    left = std::max(left, b.left);
    right = std::max(right, b.right);
  }
  auto scale = [](float v) { return static_cast<DWORD>(std::lround(std::min(v, 1.0f) * 32768.0f)); };
  return scale(left) | (scale(right) << 16);
}

void Channel::firePositionSyncs(uint64_t fromFrame, uint64_t toFrame, std::vector<DueSync>& due) {
  for (size_t i = 0; i < syncs_.size();) {
    const Sync& s = syncs_[i];
    if ((s.type & 0xffff) == BASS_SYNC_POS) {
      uint64_t at = s.param / bytesPerFrame();
      if (at >= fromFrame && at < toFrame) {
        due.push_back(DueSync{s.proc, s.handle, handle_, 0, s.user, (s.type & BASS_SYNC_MIXTIME) != 0});
        if (s.type & BASS_SYNC_ONETIME) {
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
    for (int64_t i = 0; i < samples; ++i) {
      long v = std::lrintf(in[i] * 32768.0f);
      dst[i] = static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
    }
  } else {
    for (int64_t i = 0; i < samples; ++i) {
      long v = std::lrintf(in[i] * 128.0f) + 128;
      out[i] = static_cast<uint8_t>(std::clamp(v, 0L, 255L));
    }
  }
}

int64_t Channel::getData(void* buffer, uint32_t length, std::vector<DueSync>& due) {
  if (ended_) return -1;
  const int64_t frames = length / bytesPerFrame();
  if (frames == 0) return 0;
  scratch_.resize(static_cast<size_t>(frames) * chans());
  int64_t n = readProcessed(scratch_.data(), frames, due);
  if (sourceDry_) reachEnd(due);
  if (n == 0) return -1;
  convertToChannelFormat(scratch_.data(), n, static_cast<uint8_t*>(buffer));
  return n * bytesPerFrame();
}

void Channel::resetPlaybackPath() {
  swr_free(&swr_);
  resampled_.clear();
  resampledOffset_ = 0;
  sourceDry_ = false;
}

bool Channel::appendResampled(const float* in, int64_t frames, uint32_t outRate) {
  const uint32_t ch = chans();
  float inRate = frequency_ > 0 ? frequency_ : static_cast<float>(rate());
  bool direct = !swr_ && ch <= 2 && static_cast<uint32_t>(std::lround(inRate)) == outRate;
  if (direct) {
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
  if (!swr_ || swrOutRate_ != outRate || swrInRate_ != inRate) {
    if (!in && !swr_) return true;  // nothing buffered to flush
    swr_free(&swr_);
    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, static_cast<int>(ch));
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
    int rc = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(outRate), &inLayout,
                                 AV_SAMPLE_FMT_FLT, static_cast<int>(std::lround(inRate)), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (rc < 0 || swr_init(swr_) < 0) {
      swr_free(&swr_);
      return false;
    }
    swrOutRate_ = outRate;
    swrInRate_ = inRate;
  }
  int capacity = swr_get_out_samples(swr_, static_cast<int>(frames));
  if (capacity <= 0) return true;
  scratchOut_.resize(static_cast<size_t>(capacity) * 2);
  uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(scratchOut_.data())};
  const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in)};
  int produced = swr_convert(swr_, outPlanes, capacity, in ? inPlanes : nullptr, static_cast<int>(frames));
  if (produced < 0) return false;
  resampled_.insert(resampled_.end(), scratchOut_.begin(), scratchOut_.begin() + produced * 2);
  return true;
}

bool Channel::refillResampled(size_t wanted, uint32_t outRate, std::vector<DueSync>& due) {
  const uint32_t ch = chans();
  float inRate = frequency_ > 0 ? frequency_ : static_cast<float>(rate());
  while (resampled_.size() / 2 - resampledOffset_ < wanted && !sourceDry_) {
    size_t missing = wanted - (resampled_.size() / 2 - resampledOffset_);
    int64_t need = static_cast<int64_t>(std::ceil(missing * static_cast<double>(inRate) / outRate)) + 8;
    scratch_.resize(static_cast<size_t>(need) * ch);
    int64_t n = readProcessed(scratch_.data(), need, due);
    if (n > 0 && !appendResampled(scratch_.data(), n, outRate)) return false;
    if (sourceDry_ && !appendResampled(nullptr, 0, outRate)) return false;
  }
  return true;
}

bool Channel::mixInto(float* mix, size_t frames, uint32_t outRate, std::vector<DueSync>& due) {
  if (freed_ || state_ != State::Playing) return !ended_;
  if (!refillResampled(frames, outRate, due)) sourceDry_ = true;  // conversion failure ends the channel
  size_t available = resampled_.size() / 2 - resampledOffset_;
  size_t take = std::min(frames, available);
  const float* src = resampled_.data() + resampledOffset_ * 2;
  for (size_t i = 0; i < take * 2; ++i) mix[i] += src[i] * volume_;
  resampledOffset_ += take;
  if (resampledOffset_ == resampled_.size() / 2) {
    resampled_.clear();
    resampledOffset_ = 0;
  } else if (resampledOffset_ >= frames) {
    // A refill reads a few frames ahead, so the queue is rarely empty at the end of a block: drop what
    // has been mixed, or the queue would keep every frame ever played.
    resampled_.erase(resampled_.begin(), resampled_.begin() + static_cast<std::ptrdiff_t>(resampledOffset_ * 2));
    resampledOffset_ = 0;
  }
  if (sourceDry_ && available == take) {
    reachEnd(due);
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
      if (value == 0) {
        frequency_ = 0;
        return true;
      }
      if (!(value >= 100.0f && value <= 768000.0f)) return false;
      frequency_ = value;
      return true;
    case BASS_ATTRIB_VOL:
      if (!(value >= 0.0f && value <= 16.0f)) return false;
      volume_ = value;
      return true;
    default: return false;
  }
}

// ---- effects ----------------------------------------------------------------------------------

void Channel::addEq(HFX fx, int priority) {
  Effect e{fx, priority, effectOrder_++, BASS_DX8_PARAMEQ{1000.0f, 12.0f, 0.0f}, PeakingEq{}};
  e.eq.configure(rate(), e.params.fCenter, e.params.fBandwidth, e.params.fGain);
  effects_.push_back(std::move(e));
  std::stable_sort(effects_.begin(), effects_.end(), [](const Effect& a, const Effect& b) {
    return a.priority != b.priority ? a.priority > b.priority : a.order < b.order;
  });
}

Channel::Effect* Channel::findEffect(HFX fx) {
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
  std::vector<HSYNC> out;
  for (const Sync& s : syncs_) out.push_back(s.handle);
  return out;
}

}  // namespace platform::audio
