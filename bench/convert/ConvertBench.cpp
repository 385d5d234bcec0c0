// Converts a generated WAVE file (stereo, 44100 Hz, 16-bit) through the player's conversion job (the
// decoder feeding the encoder program through the engine) and runs the same encoder on the same file by
// hand, for each installed encoder and for WAVE output (by hand: a plain file copy). The two alternate,
// so a busy machine weighs on both alike; printed are the best of `runs` wall times and CPU times
// (this process and the programs it started) of each, and the job's relative to the hand-run one.
//   usage: bench_convert [seconds-of-audio] [runs]
#include <sys/resource.h>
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
#include "AgainstHand.h"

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
  std::printf("Converting %.0f s of stereo 44100 Hz audio (%d runs, best time)\n", seconds, runs);
  const int status = againsthand::compare(dir, source.toStdString(), "job", runs, [&](int format, const QString& target) {
    const auto result = format == 6 ? job.convertToWave(target, source, -1, -1, {})
                                    : job.convertWithEncoder(target, source, -1, -1, format, 2, {});
    return result.ok();
  });
  BASS_Free();
  QDir(dir).removeRecursively();
  return status;
}
