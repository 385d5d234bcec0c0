#include "platform/audio/engine/Output.h"

#include "platform/audio/bass.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <thread>

namespace platform::audio {
namespace {

using Clock = std::chrono::steady_clock;

class SilentOutput final : public Output {
 public:
  explicit SilentOutput(uint32_t rate) : rate_(rate) {}
  bool write(const float*, size_t count) override {
    auto now = Clock::now();
    // Start the pace afresh after an idle spell, and never try to catch up with a long stall.
    if (!running_ || next_ + std::chrono::milliseconds(200) < now) next_ = now;
    running_ = true;
    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(count) / rate_));
    // Run up to 60 ms ahead of the clock between sleeps: each wake-up costs more than the mixing.
    if (next_ - now > std::chrono::milliseconds(60)) std::this_thread::sleep_until(next_ - std::chrono::milliseconds(20));
    return true;
  }
  void idle() override { running_ = false; }

 private:
  uint32_t rate_;
  bool running_ = false;
  Clock::time_point next_{};
};

class PulseOutput final : public Output {
 public:
  explicit PulseOutput(pa_simple* stream) : stream_(stream) {}
  ~PulseOutput() override { pa_simple_free(stream_); }
  bool write(const float* frames, size_t count) override {
    int error = 0;
    return pa_simple_write(stream_, frames, count * 2 * sizeof(float), &error) >= 0;
  }
  void idle() override {}  // the server underruns quietly and restarts on the next write
  double latencySeconds() override {
    int error = 0;
    pa_usec_t usec = pa_simple_get_latency(stream_, &error);
    return error ? 0 : usec / 1e6;
  }

 private:
  pa_simple* stream_;
};

}  // namespace

std::unique_ptr<Output> makeSilentOutput(uint32_t rate) { return std::make_unique<SilentOutput>(rate); }

std::unique_ptr<Output> makePulseOutput(const std::string& sink, uint32_t rate, int& error) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 2};
  // A short buffer (about 50 ms) keeps play, pause and seek prompt; the mixer refills every 20 ms.
  const uint32_t frameBytes = 2 * sizeof(float);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = rate / 20 * frameBytes;
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = rate / 50 * frameBytes;
  attr.fragsize = static_cast<uint32_t>(-1);
  int paError = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Lirano", PA_STREAM_PLAYBACK, sink.empty() ? nullptr : sink.c_str(),
                                    "playback", &spec, nullptr, &attr, &paError);
  if (!stream) {
    error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  return std::make_unique<PulseOutput>(stream);
}

}  // namespace platform::audio
