// Decoding speed, whole process against whole process: lirano_decode_file (the engine) against
// `ffmpeg -threads 1 -i FILE -f null -` on the same 600 s files (MP3, FLAC, Ogg Vorbis), in rounds that
// alternate the two; the best of the rounds counts for each. A ratio >= 1 means the engine is at least
// as fast as ffmpeg.
//   usage: bench_decode_compare [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

double timed(const std::string& command) {
  const auto start = Clock::now();
  if (!sh(command)) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string dir = std::filesystem::temp_directory_path() / ("decode-compare-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string wav = dir + "/music.wav";
  // swept tones and noise, closer to music than a single sine; ten minutes
  if (!sh("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 600 sine 80-4000 sine 300-9000 pinknoise vol 0.4")) {
    std::fprintf(stderr, "sox is needed\n");
    return 1;
  }
  const struct {
    const char* format;
    std::string make;
  } formats[] = {
      {"mp3", "lame --quiet -b 192 " + wav + " " + dir + "/music.mp3"},
      {"flac", "flac -s -f -o " + dir + "/music.flac " + wav},
      {"ogg", "oggenc -Q -o " + dir + "/music.ogg " + wav},
  };
  const std::string ours = std::string(LIRANO_BENCH_DIR) + "/lirano_decode_file";
  std::printf("%-6s %12s %12s %8s\n", "format", "engine s", "ffmpeg s", "ratio");
  for (const auto& f : formats) {
    const std::string file = dir + "/music." + f.format;
    if (!sh(f.make)) {
      std::printf("%-6s could not be made\n", f.format);
      continue;
    }
    double best = 1e9, bestFfmpeg = 1e9;
    for (int round = 0; round < rounds; ++round) {
      const double a = timed(ours + " " + file);
      const double b = timed("ffmpeg -nostdin -loglevel quiet -threads 1 -i " + file + " -f null -");
      if (a > 0) best = std::min(best, a);
      if (b > 0) bestFfmpeg = std::min(bestFfmpeg, b);
    }
    std::printf("%-6s %12.3f %12.3f %8.2f\n", f.format, best, bestFfmpeg, bestFfmpeg / best);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
