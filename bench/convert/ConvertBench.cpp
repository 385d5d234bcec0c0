// Converts a generated WAVE file (stereo, 44100 Hz, 16-bit) through the player's conversion job (the
// decoder feeding the encoder program through the engine) and runs the same encoder on the same file by
// hand, for each installed encoder and for WAVE output (by hand: a plain file copy). Prints the best of
// `runs` wall times of each and the job's time relative to the hand-run one.
//   usage: bench_convert [seconds-of-audio] [runs]
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/bass.h"
#include "platform/process/Processes.h"
#include "player/convert/ConversionJob.h"
#include "player/convert/EncoderCommands.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string waveFile(double seconds) {
  const uint32_t rate = 44100, frames = static_cast<uint32_t>(seconds * rate), bytes = frames * 4;
  std::string out = "RIFF";
  auto put32 = [&out](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff); };
  auto put16 = [&out](uint16_t v) { out += static_cast<char>(v & 0xff); out += static_cast<char>(v >> 8); };
  put32(36 + bytes);
  out += "WAVEfmt ";
  put32(16); put16(1); put16(2); put32(rate); put32(rate * 4); put16(4); put16(16);
  out += "data";
  put32(bytes);
  out.reserve(out.size() + bytes);
  uint32_t noise = 1;
  for (uint32_t i = 0; i < frames; ++i) {
    // Music-like: two tones and a little noise, so encoders do real work.
    noise = noise * 1664525u + 1013904223u;
    const double n = (static_cast<int>(noise >> 16) - 32768) / 32768.0;
    const double l = 0.4 * std::sin(2 * M_PI * 220 * i / rate) + 0.2 * std::sin(2 * M_PI * 1375 * i / rate) + 0.05 * n;
    const double r = 0.4 * std::sin(2 * M_PI * 330 * i / rate) + 0.2 * std::sin(2 * M_PI * 2750 * i / rate) + 0.05 * n;
    put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(l * 32767))));
    put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(r * 32767))));
  }
  return out;
}

double best(int runs, const std::function<bool()>& work) {
  double fastest = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!work()) return -1;
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return fastest;
}

bool runByHand(const std::vector<std::string>& argv) {
  platform::process::SpawnOptions options;
  options.quiet = true;
  options.collectExit = true;
  const platform::process::Spawned child = platform::process::spawnProgram(argv, options);
  int status = 0;
  return child.pid && platform::process::waitForExit(child.pid, -1, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const QString dir = QDir::tempPath() + "/bench_convert." + QString::number(::getpid());
  QDir().mkpath(dir);
  const QString source = dir + "/source.wav";
  {
    QFile file(source);
    file.open(QIODevice::WriteOnly);
    const std::string bytes = waveFile(seconds);
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  if (!BASS_Init(0, 44100, 0, nullptr)) {
    std::fprintf(stderr, "BASS_Init failed\n");
    return 1;
  }
  lirano::convert::ConversionJob job({});
  const std::string in = source.toStdString();
  struct Case {
    int format;
    std::vector<std::string> byHand;  // the same encoder and options on the file
  };
  const std::string out = (dir + "/hand").toStdString();
  const std::vector<Case> cases = {
      {0, {"lame", "-m", "s", "--lowpass", "16", "--cbr", "-b", "128", in, out + ".mp3"}},
      {2, {"oggenc", "-b", "128", "-o", out + ".ogg", in}},
      {3, {"flac", "-f", "-5", "--totally-silent", "-o", out + ".flac", in}},
      {5, {"wavpack", "-y", "-q", in, "-o", out + ".wv"}},
      {6, {"cp", in, out + ".wav"}},
  };
  std::printf("Converting %.0f s of stereo 44100 Hz audio (%d runs, best time)\n", seconds, runs);
  std::printf("%-8s %12s %12s %10s\n", "format", "job (s)", "by hand (s)", "job/hand");
  int status = 0;
  for (const Case& c : cases) {
    const QString ext = lirano::convert::formatExtension(c.format);
    if (c.format != 6 && platform::process::findProgram(c.byHand[0]).empty()) {
      std::printf("%-8s %12s\n", ext.toStdString().c_str(), "(no encoder)");
      continue;
    }
    const QString target = dir + "/job" + ext;
    const double jobTime = best(runs, [&] {
      const auto result = c.format == 6 ? job.convertToWave(target, source, -1, -1, {})
                                        : job.convertWithEncoder(target, source, -1, -1, c.format, 2, {});
      return result.ok();
    });
    const double handTime = best(runs, [&] { return runByHand(c.byHand); });
    if (jobTime < 0 || handTime < 0) status = 1;
    std::printf("%-8s %12.3f %12.3f %9.1f%%\n", ext.toStdString().c_str(), jobTime, handTime,
                handTime > 0 ? 100.0 * jobTime / handTime : 0.0);
  }
  BASS_Free();
  QDir(dir).removeRecursively();
  return status;
}
