/*
 * Measures fingerprint extraction as a whole and in parts: on generated sound, on a music file and
 * on live capture, then the frame transform and the quantiser alone. The extraction runs pull
 * samples from an AudioSource and pass each anchor to a callback that just counts it. Synthetic
 * input comes from generators with fixed seeds, so runs work on the same data and can be compared.
 * Benchmarks whose music file, FFTW3 or capture device is absent are skipped with a message
 * instead of failing the program.
 */
#include "identifier/capture/CaptureSource.h"
#include "identifier/capture/FileSource.h"
#include "identifier/fingerprint/Codebook.h"
#include "identifier/fingerprint/Fft.h"
#include "identifier/fingerprint/Fingerprint.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

namespace {

using namespace soniqa;

// Notes with harmonics and a little noise: something like music, with an onset every 0.3 s.
std::vector<float> musicLike(double seconds) {
  // Each note is a fundamental with four overtones that fades under an exponential envelope, with
  // noise over it.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> pitch(150.0, 900.0);
  std::normal_distribution<double> noise(0.0, 0.01);
  const size_t total = size_t(seconds * 44100);
  // 0.3 s at 44100 Hz is 13230 samples.
  const size_t spacing = 13230;
  std::vector<float> samples(total);
  double f = pitch(random);
  for (size_t i = 0; i < total; ++i) {
    size_t inNote = i % spacing;
    if (inNote == 0) f = pitch(random);
    double v = 0;
    // Overtone h has amplitude 1/h. The highest possible one is 5 * 900 = 4500 Hz, well under half
    // the sample rate, so nothing aliases.
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * f * h * double(inNote) / 44100.0) / h;
    // By the end of a note the envelope has fallen to about exp(-13229 / 8000) = 0.19, so the next
    // onset stands out.
    samples[i] = static_cast<float>(0.3 * std::exp(-double(inNote) / 8000.0) * v + noise(random));
  }
  return samples;
}

// Serves samples from memory, leaving decoding out of the measurement. It holds a reference, so
// the vector must outlive it.
class MemorySource : public AudioSource {
 public:
  explicit MemorySource(const std::vector<float>& samples) : samples_(samples) {
    sampleRate = 44100.0;
    isOpen = true;
  }
  int read(int count, float* out) override {
    // A block is delivered whole or not at all: a remainder shorter than `count` is dropped, and
    // the source closes to mark the end.
    if (position_ + size_t(count) > samples_.size()) {
      isOpen = false;
      return -1;
    }
    std::copy_n(samples_.begin() + long(position_), count, out);
    position_ += size_t(count);
    return 0;
  }

 private:
  const std::vector<float>& samples_;
  size_t position_ = 0;
};

// `context` must point to a long; the extraction benchmarks pass their anchor counter.
int countAnchor(void* context, int, const uint8_t*, const double*, int) {
  ++*static_cast<long*>(context);
  return 0;
}

// Extraction single-threaded; x_realtime is seconds of sound per second of work (the budget is 1).
void BM_ExtractFingerprint(benchmark::State& state) {
  const double seconds = 60.0;
  // Static, so the minute of sound is generated once and shared by the runs for both arguments.
  static const std::vector<float> samples = musicLike(seconds);
  long anchors = 0;
  for (auto _ : state) {
    // A source can be read through just once, so each iteration needs a new one.
    MemorySource source(samples);
    FingerprintOptions options;
    options.nearest = int(state.range(0));
    benchmark::DoNotOptimize(extractFingerprint(source, &anchors, &countAnchor, options));
  }
  // kIsRate divides by the measured time: ten iterations of 60 s of sound in 5 s give 120.
  state.counters["x_realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["anchors_per_s"] = double(anchors) / (seconds * double(state.iterations()));
}
BENCHMARK(BM_ExtractFingerprint)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The same on a real recording, decoding included, when the music package is installed.
void BM_ExtractFromMusicFile(benchmark::State& state) {
  const char* path = "/usr/share/games/wesnoth/1.16/data/core/music/battle.ogg";
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("wesnoth-1.16-music is not installed");
    return;
  }
  // Keeps libav's warnings and informational messages out of the benchmark's output.
  av_log_set_level(AV_LOG_ERROR);
  double seconds = 0;
  long anchors = 0;
  for (auto _ : state) {
    FileSource source;
    if (source.open(path, FileSource::Pace::AsFastAsRead) != 0) {
      state.SkipWithError("cannot open the music file");
      return;
    }
    extractFingerprint(source, &anchors, &countAnchor, {});
    // Adds up the sound actually read, since the length of the file is not known beforehand.
    seconds += double(source.position()) / 44100.0;
  }
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractFromMusicFile)->Unit(benchmark::kMillisecond);

std::vector<float> benchFrame() {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> frame(FrameTransform::kSize);
  for (float& v : frame) v = value(random);
  return frame;
}

// Runs either transform on the same frame, so their times compare directly. DoNotOptimize and
// ClobberMemory force the output to be written on each pass, which keeps the compiler from
// dropping the work.
void runTransform(benchmark::State& state, FrameTransform& transform) {
  auto frame = benchFrame();
  std::vector<std::complex<float>> out(FrameTransform::kBins);
  for (auto _ : state) {
    transform.forward(frame.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_TransformOwnRadix2(benchmark::State& state) {
  Radix2Transform own;
  runTransform(state, own);
}
BENCHMARK(BM_TransformOwnRadix2);

void BM_TransformFftw3(benchmark::State& state) {
  auto fftw = makeFftwTransform();
  if (!fftw) {
    state.SkipWithError("built without FFTW3");
    return;
  }
  runTransform(state, *fftw);
}
BENCHMARK(BM_TransformFftw3);

// Four segments are quantised to m codes each, so both outputs need 4 * m entries: 32 for m = 8.
void BM_QuantiseAnchor(benchmark::State& state) {
  const int m = int(state.range(0));
  std::mt19937 random(9);
  std::normal_distribution<float> value(0.0f, 1.0f);
  std::vector<float> segments(4 * kCodeDimensions);
  for (float& v : segments) v = value(random);
  std::vector<uint8_t> codes(4 * size_t(m));
  std::vector<double> distances(4 * size_t(m));
  for (auto _ : state) {
    quantiseAnchor(segments.data(), m, codes.data(), distances.data());
    benchmark::DoNotOptimize(distances.data());
  }
}
BENCHMARK(BM_QuantiseAnchor)->Arg(1)->Arg(8)->Arg(32);

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Live capture from the default input, read as the fingerprint reads it; cpu_percent is the share of
// one core the whole process spent (capture thread included) per second of sound.
void BM_LiveCaptureCpu(benchmark::State& state) {
  CaptureSource source;
  if (source.open(kPrimaryCaptureDevice) != 0) {
    state.SkipWithError("no capture device (run under scripts/test-env.sh)");
    return;
  }
  source.skipToNow();
  std::vector<float> hop(1024);
  double cpu = 0, sound = 0;
  for (auto _ : state) {
    double before = processCpuSeconds();
    // 87 blocks of 1024 samples are 89088 samples, or 2.02 s at 44100 Hz.
    for (int i = 0; i < 87; ++i) source.read(1024, hop.data());  // about 2 seconds
    cpu += processCpuSeconds() - before;
    sound += 87 * 1024 / 44100.0;
  }
  // Three iterations cover about 6.06 s of sound, so 0.12 s of CPU time would show as roughly 2.
  state.counters["cpu_percent"] = 100.0 * cpu / sound;
}
// Live sound arrives at its own pace, so wall time is reported, and the fixed count keeps the run
// to about six seconds.
BENCHMARK(BM_LiveCaptureCpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
