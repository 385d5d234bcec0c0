// A channel: one PCM source with its sample format, position, effects, level meter and callbacks.
// Playing channels are pulled by the mixer thread; decode-only channels by BASS_ChannelGetData.
#pragma once

#include "platform/audio/bass.h"
#include "platform/audio/decode/PcmSource.h"
#include "platform/audio/engine/PeakingEq.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SwrContext;

namespace platform::audio {

// A callback that is due: run it outside every engine lock.
struct DueSync {
  SYNCPROC* proc;
  HSYNC sync;
  DWORD channel;
  DWORD data;
  void* user;
  bool mixtime;
};

class Channel {
 public:
  Channel(DWORD handle, std::unique_ptr<PcmSource> source, DWORD flags, std::string filename, HPLUGIN plugin);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  DWORD handle() const { return handle_; }
  bool isDecodeOnly() const { return (flags_ & BASS_STREAM_DECODE) != 0; }
  std::mutex& mutex() { return mutex_; }  // guards everything below; taken by the caller

  // --- format and info
  void fillInfo(BASS_CHANNELINFO& info) const;
  uint32_t rate() const { return source_->info().rate; }
  uint32_t chans() const { return source_->info().chans; }
  uint32_t bytesPerFrame() const { return bytesPerSample_ * chans(); }
  const std::string& filename() const { return filename_; }
  PcmSource& source() { return *source_; }

  // --- state
  enum class State { Stopped, Playing, Paused };
  State state() const { return state_; }
  bool hasEnded() const { return ended_; }
  DWORD activity() const;
  void play(bool restart);
  void pause() {
    if (state_ == State::Playing) state_ = State::Paused;
    playingFlag_ = false;
  }
  // A stopped decode-only channel has ended (no data) until it is moved with setPositionBytes.
  void stop() {
    state_ = State::Stopped;
    playingFlag_ = false;
    if (isDecodeOnly()) ended_ = true;
  }
  void markFreed() {
    freed_ = true;
    stop();
  }
  bool isFreed() const { return freed_; }
  // Read by the mixer without the channel's lock, to know whether it has work.
  bool isPlaying() const { return playingFlag_.load(std::memory_order_acquire); }

  // --- position
  int64_t lengthBytes() const;
  uint64_t positionBytes() const { return positionFrames_ * bytesPerFrame(); }
  int setPositionBytes(uint64_t bytes);  // BASS_OK or an error code
  uint64_t bytesForSeconds(double seconds) const;
  double secondsForBytes(uint64_t bytes) const;

  // --- data
  DWORD level() const;  // low word left, high word right
  // Decode-only channels: whole frames in the channel's format. Returns bytes, or -1 once ended.
  int64_t getData(void* buffer, uint32_t length, std::vector<DueSync>& due);
  // Playing channels: adds `frames` stereo frames at outRate into mix. Returns false once ended.
  bool mixInto(float* mix, size_t frames, uint32_t outRate, std::vector<DueSync>& due);

  // --- attributes
  bool getAttribute(DWORD attrib, float& value) const;
  bool setAttribute(DWORD attrib, float value);

  // --- effects
  void addEq(HFX fx, int priority);
  bool removeFx(HFX fx);
  bool setEqParams(HFX fx, const BASS_DX8_PARAMEQ& params);
  bool getEqParams(HFX fx, BASS_DX8_PARAMEQ& params) const;
  std::vector<HFX> effectHandles() const;

  // --- callbacks
  bool addSync(HSYNC sync, DWORD type, QWORD param, SYNCPROC* proc, void* user);
  bool removeSync(HSYNC sync);
  // The callbacks of a type (compared without the MIXTIME/ONETIME bits) that are due now.
  void collectSyncs(DWORD type, std::vector<DueSync>& due);
  std::vector<HSYNC> syncHandles() const;

 private:
  struct Effect {
    HFX handle;
    int priority;
    uint64_t order;
    BASS_DX8_PARAMEQ params;
    PeakingEq eq;
  };
  struct Sync {
    HSYNC handle;
    DWORD type;
    QWORD param;
    SYNCPROC* proc;
    void* user;
  };
  struct PeakBlock {
    int64_t frames;
    float left, right;
  };

  int64_t readProcessed(float* out, int64_t frames, std::vector<DueSync>& due);
  void applyEffects(float* samples, int64_t frames);
  void trackPeaks(const float* samples, int64_t frames);
  void reachEnd(std::vector<DueSync>& due);
  void fireErrorSyncs(DWORD data, std::vector<DueSync>& due);
  void firePositionSyncs(uint64_t fromFrame, uint64_t toFrame, std::vector<DueSync>& due);
  void resetPlaybackPath();
  bool refillResampled(size_t wanted, uint32_t outRate, std::vector<DueSync>& due);
  bool appendResampled(const float* in, int64_t frames, uint32_t outRate);
  void convertToChannelFormat(const float* in, int64_t frames, uint8_t* out) const;
  Effect* findEffect(HFX fx);
  const Effect* findEffect(HFX fx) const;

  const DWORD handle_;
  std::unique_ptr<PcmSource> source_;
  const DWORD flags_;
  const std::string filename_;
  const HPLUGIN plugin_;
  uint32_t bytesPerSample_ = 2;
  bool eightBitSource_ = false;

  mutable std::mutex mutex_;
  State state_ = State::Stopped;
  std::atomic<bool> playingFlag_{false};
  bool ended_ = false;       // the source ran out (and for playing channels: all of it was mixed)
  bool sourceDry_ = false;   // the source ran out; resampled frames may still wait
  bool freed_ = false;
  uint64_t positionFrames_ = 0;
  float volume_ = 1.0f;
  float frequency_ = 0.0f;   // playback rate; 0 = the source's

  std::vector<Effect> effects_;
  uint64_t effectOrder_ = 0;
  std::vector<Sync> syncs_;
  std::vector<PeakBlock> peaks_;

  // playback path: source frames -> stereo at the output rate
  SwrContext* swr_ = nullptr;
  uint32_t swrOutRate_ = 0;
  float swrInRate_ = 0;
  std::vector<float> resampled_;  // stereo frames waiting to be mixed
  size_t resampledOffset_ = 0;
  std::vector<float> scratch_;
  std::vector<float> scratchOut_;
};

}  // namespace platform::audio
