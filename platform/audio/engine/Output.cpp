#include "platform/audio/engine/Output.h"

#include "platform/audio/bass.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::audio {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kFrameBytes = 2 * sizeof(float);

// ---- no sound ------------------------------------------------------------------------------------

class SilentOutput final : public Output {
 public:
  SilentOutput(uint32_t rate, uint64_t start) : rate_(rate), written_(start) {}

  // Runs at most 60 ms ahead of the clock whatever the buffer setting: nothing is heard, so a long
  // buffer would only delay positions and callbacks.
  void setBufferFrames(size_t) override {}

  size_t writable() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return writableLocked(Clock::now());
  }

  bool waitWritable(size_t frames) override {
    std::unique_lock<std::mutex> lock(mutex_);
    frames = std::min(frames, static_cast<size_t>(kAheadSeconds * rate_ * 2 / 3));
    for (;;) {
      if (interrupted_) break;
      const auto now = Clock::now();
      const size_t free = writableLocked(now);
      if (free >= frames) break;
      const auto wait = std::chrono::duration<double>(static_cast<double>(frames - free) / rate_);
      cv_.wait_for(lock, std::chrono::duration_cast<Clock::duration>(wait));
    }
    interrupted_ = false;
    return true;
  }

  void interrupt() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      interrupted_ = true;
    }
    cv_.notify_all();
  }

  bool write(const float*, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    // Start the pace afresh after an idle spell or a stall (never try to catch up).
    if (!running_ || clockFrames(now) >= written_) {
      origin_ = now;
      originFrames_ = written_;
      running_ = true;
    }
    written_ += count;
    return true;
  }

  void flush() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    written_ = heardLocked(now);
    origin_ = now;
    originFrames_ = written_;
  }

  uint64_t writtenFrames() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }

  uint64_t heardFrames() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return heardLocked(Clock::now());
  }

  void idle() override {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }

 private:
  static constexpr double kAheadSeconds = 0.06;

  uint64_t clockFrames(Clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - origin_).count();
    return originFrames_ + static_cast<uint64_t>(std::max(0.0, elapsed) * rate_);
  }
  uint64_t heardLocked(Clock::time_point now) const { return running_ ? std::min(clockFrames(now), written_) : written_; }
  size_t writableLocked(Clock::time_point now) const {
    const uint64_t ahead = static_cast<uint64_t>(kAheadSeconds * rate_);
    const uint64_t queued = written_ - heardLocked(now);
    return queued >= ahead ? 0 : static_cast<size_t>(ahead - queued);
  }

  const uint32_t rate_;
  uint64_t written_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool interrupted_ = false;
  bool running_ = false;
  uint64_t originFrames_ = 0;
  Clock::time_point origin_{};
};

// ---- PulseAudio ----------------------------------------------------------------------------------

// A playback stream on libpulse's threaded main loop. Every call takes the loop's lock; the loop's
// callbacks only wake the waiting caller.
class PulseOutput final : public Output {
 public:
  explicit PulseOutput(uint32_t rate) : rate_(rate) {}

  ~PulseOutput() override {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  bool open(const std::string& sink) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Lirano");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseOutput::wake, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    Lock lock(loop_);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, 2};
    stream_ = pa_stream_new(context_, "playback", &spec, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseOutput::wake, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::wakeWrite, this);
    const pa_buffer_attr attr = attributes(bufferFrames_);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr, nullptr) < 0)
      return false;
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }

  void setBufferFrames(size_t frames) override {
    Lock lock(loop_);
    if (frames == bufferFrames_ || !good()) return;
    bufferFrames_ = frames;
    const pa_buffer_attr attr = attributes(frames);
    waitFor(pa_stream_set_buffer_attr(stream_, &attr, &PulseOutput::done, this));
  }

  size_t writable() override {
    Lock lock(loop_);
    return writableLocked();
  }

  bool waitWritable(size_t frames) override {
    Lock lock(loop_);
    // The server asks for data a request size at a time: never wait for more than that.
    if (const pa_buffer_attr* attr = good() ? pa_stream_get_buffer_attr(stream_) : nullptr)
      frames = std::min<size_t>(frames, std::max<uint32_t>(attr->minreq / kFrameBytes, 1));
    while (!interrupted_ && good() && writableLocked() < frames) pa_threaded_mainloop_wait(loop_);
    interrupted_ = false;
    return good();
  }

  void interrupt() override {
    Lock lock(loop_);
    interrupted_ = true;
    pa_threaded_mainloop_signal(loop_, 0);
  }

  bool write(const float* frames, size_t count) override {
    Lock lock(loop_);
    if (!good()) return false;
    if (pa_stream_write(stream_, frames, count * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
    written_ += count;
    return true;
  }

  void flush() override {
    Lock lock(loop_);
    if (!good()) return;
    waitFor(pa_stream_flush(stream_, &PulseOutput::done, this));
    // The server set its write index back to what it has played: continue from there.
    waitFor(pa_stream_update_timing_info(stream_, &PulseOutput::done, this));
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing && !timing->write_index_corrupt && timing->write_index >= 0)
      written_ = std::min<uint64_t>(written_, static_cast<uint64_t>(timing->write_index) / kFrameBytes);
    heard_ = std::min(heard_, written_);
  }

  uint64_t writtenFrames() override {
    Lock lock(loop_);
    return written_;
  }

  uint64_t heardFrames() override {
    Lock lock(loop_);
    pa_usec_t usec = 0;
    if (good() && pa_stream_get_time(stream_, &usec) == 0)
      heard_ = std::max(heard_, static_cast<uint64_t>(static_cast<double>(usec) * rate_ / 1e6));
    heard_ = std::min(heard_, written_);
    return heard_;
  }

  // Nothing more comes for now. The server reports as heard only what has left the device, and after the
  // last block it runs dry with the device's own latency still counted as unplayed: the end of the sound
  // would never count as heard, and a channel that ended there would stay "playing" with its last level.
  // A short silence behind it carries the real end out of the device; the trigger plays a tail shorter
  // than the start threshold. The server underruns quietly afterwards and restarts on the next write.
  void idle() override {
    Lock lock(loop_);
    if (!good()) return;
    waitFor(pa_stream_update_timing_info(stream_, &PulseOutput::done, this));
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    const pa_usec_t device = timing ? std::min<pa_usec_t>(timing->sink_usec, 1000000) : 0;
    const auto frames = static_cast<size_t>((device + 50000) * rate_ / 1000000);
    silence_.assign(frames * 2, 0.0f);
    if (pa_stream_write(stream_, silence_.data(), frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) == 0) written_ += frames;
    if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
  }

 private:
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  // The stream holds the whole buffer; the server asks for more when about half of it has played
  // (one or two wake-ups a second with the player's 2 s). Without latency adjustment the server runs
  // the device at tlength - 2 * minreq: minreq is chosen to keep that at about 30 ms, so what a flush
  // cannot take back (the device's own buffer) stays short. Playback starts (and restarts after a
  // flush) as soon as 20 ms are there.
  pa_buffer_attr attributes(size_t frames) const {
    const uint32_t least = rate_ / 25 * kFrameBytes;        // 40 ms
    const uint32_t device = rate_ * 3 / 100 * kFrameBytes;  // 30 ms
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = std::max<uint32_t>(least, static_cast<uint32_t>(frames) * kFrameBytes);
    attr.minreq = std::max<uint32_t>(rate_ / 50 * kFrameBytes, (attr.tlength - std::min(attr.tlength, device)) / 2 / kFrameBytes * kFrameBytes);
    attr.prebuf = rate_ / 50 * kFrameBytes;
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
  }

  bool good() const { return stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }

  size_t writableLocked() const {
    if (!good()) return 0;
    const size_t bytes = pa_stream_writable_size(stream_);
    return bytes == static_cast<size_t>(-1) ? 0 : bytes / kFrameBytes;
  }

  // Under the lock: waits for an operation to finish (or the stream to fail).
  void waitFor(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && good()) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

  static void wake(pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0); }
  static void wake(pa_stream*, void* self) { pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0); }
  static void wakeWrite(pa_stream*, size_t, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
  }
  static void done(pa_stream*, int, void* self) { pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0); }

  const uint32_t rate_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  size_t bufferFrames_ = 0;  // until told: the shortest buffer
  bool interrupted_ = false;
  uint64_t written_ = 0;
  uint64_t heard_ = 0;
  std::vector<float> silence_;
};

}  // namespace

std::unique_ptr<Output> makeSilentOutput(uint32_t rate, uint64_t startFrames) {
  return std::make_unique<SilentOutput>(rate, startFrames);
}

std::unique_ptr<Output> makePulseOutput(const std::string& sink, uint32_t rate, int& error) {
  auto output = std::make_unique<PulseOutput>(rate);
  if (!output->open(sink)) {
    error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  return output;
}

}  // namespace platform::audio
