// Audio engine benchmarks: decode throughput against `ffmpeg -f null` on the same files, CPU of real-time
// playback, play and seek latency, and memory per open stream. Fixtures are made with sox and the
// encoders at start-up in a scratch folder.
#include "platform/audio/bass.h"
#include "platform/audio/engine/Engine.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Also the numerator of x_realtime in BM_Decode, so it has to match the length of sound that sox
// is told to make.
constexpr int kSeconds = 120;  // length of every fixture

// The fixtures, made once per run.
class Fixtures {
 public:
  // A function-local static: the first call, from main, makes the files, and later calls return
  // the same object.
  static Fixtures& get() {
    static Fixtures f;
    return f;
  }
  // at() throws std::out_of_range for a format without an entry, and add() makes an entry only
  // when the encoder's command succeeded.
  const std::string& path(const std::string& format) { return files_.at(format); }
  bool ok() const { return ok_; }

 private:
  // ok_ reflects the sox step alone. A missing encoder leaves its format out of files_ without
  // making the run fail.
  Fixtures() {
    char pattern[] = "/tmp/lirano-audio-bench.XXXXXX";
    // mkdtemp writes the unique suffix into its argument, so the pattern has to be a writable
    // array rather than a string literal.
    dir_ = mkdtemp(pattern);
    std::string wav = dir_ + "/music.wav";
    // a mix of swept tones and noise, closer to music than a single sine
    ok_ = sh("sox -n -r 44100 -c 2 -b 16 " + wav + " synth " + std::to_string(kSeconds) +
             " sine 80-4000 sine 300-9000 pinknoise vol 0.4");
    files_["wav"] = wav;
    add("mp3", "lame --quiet -V 2 " + wav + " " + dir_ + "/music.mp3");
    add("ogg", "oggenc -Q -o " + dir_ + "/music.ogg " + wav);
    add("flac", "flac -s -f -o " + dir_ + "/music.flac " + wav);
    add("opus", "opusenc --quiet " + wav + " " + dir_ + "/music.opus");
    add("m4a", "ffmpeg -loglevel quiet -y -i " + wav + " -c:a aac " + dir_ + "/music.m4a");
    add("wv", "wavpack -q -y " + wav + " -o " + dir_ + "/music.wv");
    // Loaded here, once, so the plug-in is in place before the first benchmark opens a stream.
    BASS_PluginLoad((std::string(LIRANO_APP_DIR) + "/Plug-ins/bassffmpeg.so").c_str(), 0);
  }
  // Runs at normal exit, as the object is static. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  ~Fixtures() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // True only for exit status 0, so a program that is not installed counts as a failure just as a
  // failed run does.
  static bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  void add(const std::string& format, const std::string& command) {
    if (sh(command)) files_[format] = dir_ + "/music." + format;
  }
  std::string dir_;
  std::map<std::string, std::string> files_;
  bool ok_ = false;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes the fastest of three whole ffmpeg processes, which dampens noise from the rest of the
// machine. A result of 0 means that a run failed; BM_Decode then reports a ratio of 0 instead of
// dividing.
double ffmpegDecodeSeconds(const std::string& file) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    if (std::system(("ffmpeg -loglevel quiet -threads 1 -i '" + file + "' -f null - >/dev/null 2>&1").c_str()) != 0) return 0;
    best = std::min(best, seconds(Clock::now() - start));
  }
  return best;
}

// Ties BASS_Init and BASS_Free to a scope, so the early returns after SkipWithError also release
// the engine. Device 0 is the one without sound, so no sink is needed.
struct Engine0 {
  Engine0() { BASS_Init(0, 44100, 0, nullptr); }
  ~Engine0() { BASS_Free(); }
};

void BM_Decode(benchmark::State& state, const std::string& format) {
  Engine0 engine;
  auto& fx = Fixtures::get();
  const std::string& file = fx.path(format);
  // Measured ahead of the timed loop, so ffmpeg's runs do not count in the benchmark's own time.
  double baseline = ffmpegDecodeSeconds(file);
  std::vector<char> buffer(1 << 16);
  double ours = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    // The clock covers opening and freeing the stream as well as decoding it.
    auto start = Clock::now();
    HSTREAM s = BASS_StreamCreateFile(file.c_str(), 0, 0, BASS_STREAM_DECODE);
    if (!s) {
      state.SkipWithError("cannot open the fixture");
      return;
    }
    // The return value (DWORD)-1 ends the loop; a shorter block than asked for does not.
    while (BASS_ChannelGetData(s, buffer.data(), static_cast<DWORD>(buffer.size())) != static_cast<DWORD>(-1)) {
    }
    BASS_StreamFree(s);
    ours += seconds(Clock::now() - start);
    ++rounds;
  }
  double perRound = ours / static_cast<double>(rounds);
  // With 120 s of sound decoded in 0.5 s per round, this gives 240.
  state.counters["x_realtime"] = kSeconds / perRound;
  state.counters["ffmpeg_s"] = baseline;
  state.counters["ours_s"] = perRound;
  state.counters["ratio_vs_ffmpeg"] = baseline > 0 ? baseline / perRound : 0;  // >= 1: at least as fast
}

// The process clock adds up the CPU time of all threads, so work the engine does on threads of its
// own is included.
double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The search starts at 1 because device 0 is the silent one. It ends at the first number
// BASS_GetDeviceInfo rejects, and -1 tells the caller to skip the benchmark.
int pulseDeviceNumber() {
  BASS_DEVICEINFO info{};
  for (DWORD d = 1; BASS_GetDeviceInfo(d, &info); ++d)
    if (info.flags & BASS_DEVICE_DEFAULT) return static_cast<int>(d);
  return -1;
}

// CPU share of one core while an MP3 plays in real time (three seconds measured, per second of sound).
void BM_PlaybackCpu(benchmark::State& state) {
  int device = state.range(0) == 0 ? 0 : pulseDeviceNumber();
  if (device < 0) {
    state.SkipWithError("no PulseAudio sink (run through scripts/test-env.sh)");
    return;
  }
  const std::string& file = Fixtures::get().path("mp3");
  if (!BASS_Init(device, 44100, 0, nullptr)) {
    state.SkipWithError("BASS_Init failed");
    return;
  }
  double cpuShare = 0;
  for (auto _ : state) {
    HSTREAM s = BASS_StreamCreateFile(file.c_str(), 0, 0, 0);
    BASS_ChannelPlay(s, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the start-up
    double cpu0 = processCpuSeconds();
    // Playing position at the start of the window. Subtracting it later leaves out the sound
    // played during the 200 ms start-up.
    double audio0 = BASS_ChannelBytes2Seconds(s, BASS_ChannelGetPosition(s, 0));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double played = BASS_ChannelBytes2Seconds(s, BASS_ChannelGetPosition(s, 0)) - audio0;
    // CPU seconds per second of sound played (the sink's clock, not the wall's, sets the pace)
    cpuShare = (processCpuSeconds() - cpu0) / played;
    BASS_StreamFree(s);
    // Manual time is the sound played, so the 200 ms sleep and the opening of the stream stay out
    // of the reported time.
    state.SetIterationTime(played);
  }
  // 0.06 CPU seconds over 3 s of sound is a share of 0.02, shown as 2.
  state.counters["cpu_percent_of_core"] = cpuShare * 100;
  BASS_Free();
}

// Time from BASS_ChannelPlay until the engine has mixed the first block, plus the output's own latency.
void BM_PlayLatency(benchmark::State& state) {
  int device = state.range(0) == 0 ? 0 : pulseDeviceNumber();
  if (device < 0) {
    state.SkipWithError("no PulseAudio sink (run through scripts/test-env.sh)");
    return;
  }
  if (!BASS_Init(device, 44100, 0, nullptr)) {
    state.SkipWithError("BASS_Init failed");
    return;
  }
  const std::string& file = Fixtures::get().path("mp3");
  double total = 0, deviceLatency = 0;
  int n = 0;
  for (auto _ : state) {
    // A new stream each time starts at position 0, which the polling loop below depends on to
    // notice the first mixed block.
    HSTREAM s = BASS_StreamCreateFile(file.c_str(), 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the output go idle
    auto start = Clock::now();
    BASS_ChannelPlay(s, FALSE);
    while (BASS_ChannelGetPosition(s, 0) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The loop above looks about every 200 microseconds, which limits how finely this can be
    // resolved.
    double mixed = seconds(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    deviceLatency = platform::audio::Engine::instance().outputLatency();
    // The counter includes the output's latency, whereas the iteration time set below is the
    // mixing delay alone.
    total += mixed + deviceLatency;
    ++n;
    state.SetIterationTime(mixed);
    BASS_StreamFree(s);
  }
  // Mean over the iterations, in milliseconds: a total of 0.3 s over 10 plays gives 30. The device
  // latency below is the last reading, not a mean.
  state.counters["play_to_device_ms"] = total / n * 1000;
  state.counters["device_latency_ms"] = deviceLatency * 1000;
  BASS_Free();
}

// Duration of BASS_ChannelSetPosition on a playing stream (the seek decodes up to the target at once).
void BM_SeekLatency(benchmark::State& state, const std::string& format) {
  Engine0 engine;
  const std::string& file = Fixtures::get().path(format);
  HSTREAM s = BASS_StreamCreateFile(file.c_str(), 0, 0, 0);
  BASS_ChannelPlay(s, FALSE);
  QWORD length = BASS_ChannelGetLength(s, 0);
  // Starting from 0 gives the same sequence of seek targets in each run, so results can be
  // compared.
  uint64_t step = 0;
  double worst = 0;
  for (auto _ : state) {
    // A linear congruential generator; the unsigned arithmetic wraps modulo 2^64 by definition.
    step = (step * 6364136223846793005ull + 1442695040888963407ull);
    // The shift drops the low bits, which are the least random in such a generator. Working in
    // units of 4 bytes, one 16-bit stereo frame, keeps the target aligned and below the length: a
    // length of 1000 gives targets from 0 to 996.
    QWORD target = (step >> 11) % (length / 4) * 4;
    auto start = Clock::now();
    BASS_ChannelSetPosition(s, target, 0);
    // The framework reports a mean, which would hide a single slow seek, so the maximum is kept
    // separately.
    worst = std::max(worst, seconds(Clock::now() - start));
  }
  state.counters["worst_ms"] = worst * 1000;
  BASS_StreamFree(s);
}

// Opening a stream: probing, the first decoded frame and, for MP3, the exact-length scan.
void BM_Open(benchmark::State& state, const std::string& format) {
  Engine0 engine;
  const std::string& file = Fixtures::get().path(format);
  for (auto _ : state) {
    HSTREAM s = BASS_StreamCreateFile(file.c_str(), 0, 0, 0);
    if (!s) {
      state.SkipWithError("cannot open the fixture");
      return;
    }
    BASS_StreamFree(s);
  }
}

// The first two fields of statm are the total and the resident size, both in pages. With 4096-byte
// pages, 1000 resident pages come to 4000 kB.
long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_MemoryPerStream(benchmark::State& state, const std::string& format) {
  Engine0 engine;
  const std::string& file = Fixtures::get().path(format);
  // Memory grows in whole pages and allocator chunks, so the growth is spread over many streams.
  const int count = 50;
  double perStream = 0;
  for (auto _ : state) {
    std::vector<HSTREAM> streams;
    long before = residentKilobytes();
    for (int i = 0; i < count; ++i) {
      HSTREAM s = BASS_StreamCreateFile(file.c_str(), 0, 0, BASS_STREAM_DECODE);
      char block[8192];
      BASS_ChannelGetData(s, block, sizeof block);  // decoding has started, as in playback
      streams.push_back(s);
    }
    // Has to be read while all the streams are still open. A growth of 10000 kB over 50 streams
    // gives 200 kB each.
    perStream = double(residentKilobytes() - before) / count;
    for (HSTREAM s : streams) BASS_StreamFree(s);
  }
  state.counters["kB_per_stream"] = perStream;
}

// The benchmarks that call SetIterationTime are registered with UseManualTime; without it their
// sleeps would count. MemoryPerStream runs once, since a second pass could reuse memory freed by
// the first and show less growth.
void registerAll() {
  for (const char* format : {"wav", "mp3", "ogg", "flac", "opus", "m4a", "wv"})
    benchmark::RegisterBenchmark((std::string("Decode/") + format).c_str(), BM_Decode, std::string(format))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  benchmark::RegisterBenchmark("PlaybackCpu/no_sound", BM_PlaybackCpu)->Arg(0)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("PlaybackCpu/pulseaudio", BM_PlaybackCpu)->Arg(1)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("PlayLatency/no_sound", BM_PlayLatency)->Arg(0)->Iterations(10)->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PlayLatency/pulseaudio", BM_PlayLatency)->Arg(1)->Iterations(10)->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const char* format : {"mp3", "flac", "ogg"})
    benchmark::RegisterBenchmark((std::string("SeekLatency/") + format).c_str(), BM_SeekLatency, std::string(format))
        ->Unit(benchmark::kMillisecond);
  for (const char* format : {"wav", "mp3", "ogg", "flac", "m4a"})
    benchmark::RegisterBenchmark((std::string("Open/") + format).c_str(), BM_Open, std::string(format))
        ->Unit(benchmark::kMillisecond);
  for (const char* format : {"mp3", "flac", "wav"})
    benchmark::RegisterBenchmark((std::string("MemoryPerStream/") + format).c_str(), BM_MemoryPerStream,
                                 std::string(format))
        ->Iterations(1);
}

}  // namespace

// The fixtures come first, so even a run that merely lists or filters benchmarks makes them.
// Registration has to precede RunSpecifiedBenchmarks, which runs what is registered by then.
int main(int argc, char** argv) {
  if (!Fixtures::get().ok()) return 1;
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
