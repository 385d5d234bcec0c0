// A channel: one PCM source with its sample format, position, effects, level meter and callbacks.
// Playing channels are pulled by the mixer thread; decode-only channels by BASS_ChannelGetData.
#pragma once

#include "platform/audio/bass.h"
#include "platform/audio/decode/PcmSource.h"
#include "platform/audio/engine/Encoder.h"
#include "platform/audio/engine/PeakingEq.h"

#include <atomic>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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
  DWORD activity() const { return activity(UINT64_MAX); }
  // heard: the output frames heard so far (a playing channel's sound is mixed ahead of hearing).
  DWORD activity(uint64_t heard) const;
  void play(bool restart);
  // Before pause or stop of a playing channel: its position stays what is heard now (heard: the
  // output frames heard so far), and a later play continues from exactly there.
  void holdAt(uint64_t heard) {
    if (isDecodeOnly() || state_ != State::Playing) return;
    heldPos_ = heardPositionBytes(heard) / bytesPerFrame();
    held_ = true;
  }
  void pause() {
    if (state_ == State::Playing) state_ = State::Paused;
    playingFlag_ = false;
  }
  // A stopped decode-only channel has ended (no data) until it is moved with setPositionBytes.
  void stop() {
    state_ = State::Stopped;
    endedInMix_ = false;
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
  // What is heard now of a playing (or paused) channel; the decoding position for decode-only ones.
  uint64_t heardPositionBytes(uint64_t heard) const;
  int setPositionBytes(uint64_t bytes);  // BASS_OK or an error code
  uint64_t bytesForSeconds(double seconds) const;
  double secondsForBytes(uint64_t bytes) const;

  // --- data
  DWORD level() const;  // low word left, high word right
  DWORD heardLevel(uint64_t heard) const;  // of the sound being heard (playing channels)
  // Decode-only channels: whole frames in the channel's format. Returns bytes, or -1 once ended.
  int64_t getData(void* buffer, uint32_t length, std::vector<DueSync>& due);
  // Playing channels: adds `frames` stereo frames at outRate into mix, which the output takes at its
  // frame outStart; keeps up to `keep` mixed frames for rewindTo. Returns false once ended.
  bool mixInto(float* mix, size_t frames, uint32_t outRate, std::vector<DueSync>& due, uint64_t outStart, size_t keep);
  // The output dropped everything from its frame outFrame on: mix that part again next time.
  void rewindTo(uint64_t outFrame);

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

  // --- encoders: fed with the channel's data after the effects
  void addEncoder(std::shared_ptr<Encoder> encoder) { encoders_.push_back(std::move(encoder)); }
  void removeEncoder(const Encoder* encoder) {
    std::erase_if(encoders_, [encoder](const std::shared_ptr<Encoder>& e) { return e.get() == encoder; });
  }
  const std::vector<std::shared_ptr<Encoder>>& encoders() const { return encoders_; }
  std::vector<std::shared_ptr<Encoder>> takeEncoders() { return std::exchange(encoders_, {}); }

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
    uint64_t end;  // source frame after the block
  };
  // One stretch (about 10 ms) of mixed sound: where it ends on the output and the source position
  // there; what is heard is looked up here.
  struct Mark {
    uint64_t outEnd;
    uint32_t frames;
    uint64_t sourcePos;
  };

  int64_t readProcessed(float* out, int64_t frames, std::vector<DueSync>& due);
  void applyEffects(float* samples, int64_t frames);
  void trackPeaks(const float* samples, int64_t frames, uint64_t end);
  void reachEnd(std::vector<DueSync>& due);
  void fireErrorSyncs(DWORD data, std::vector<DueSync>& due);
  void firePositionSyncs(uint64_t fromFrame, uint64_t toFrame, std::vector<DueSync>& due);
  void resetPlaybackPath();
  uint64_t sourcePositionAt(size_t queueOffset) const;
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
  std::deque<PeakBlock> peaks_;
  uint64_t peakHistory_ = 0;  // source frames of peaks kept for playing channels (up to the buffer)
  std::vector<std::shared_ptr<Encoder>> encoders_;

  // playback path: source frames -> stereo at the output rate
  SwrContext* swr_ = nullptr;
  uint32_t swrOutRate_ = 0;
  float swrInRate_ = 0;
  std::vector<float> resampled_;  // stereo frames waiting to be mixed
  size_t resampledOffset_ = 0;
  std::vector<float> scratch_;
  std::vector<float> scratchOut_;
  // what has been mixed, for positions, levels and rewinds (resampled_ keeps mixed frames before
  // resampledOffset_ as long as a flush may need them)
  std::deque<Mark> marks_;
  bool mixedAny_ = false;
  uint64_t mixedEnd_ = 0;      // output frame after the last mixed one
  uint64_t segmentStart_ = 0;  // output frame where the current unbroken run of mixing began
  bool endedInMix_ = false;    // the end has been mixed; it is heard at endOut_
  uint64_t endOut_ = 0;
  uint32_t outRate_ = 0;
  bool held_ = false;  // paused or stopped at heldPos_ (source frames)
  uint64_t heldPos_ = 0;
};

}  // namespace platform::audio
