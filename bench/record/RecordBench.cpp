// Ripping and recording costs.
// 1. A track of a generated disc image (stereo 44100 Hz 16-bit, `seconds` long) ripped through the
//    player's conversion job (CD stream -> engine -> encoder program) for each installed encoder and
//    for WAVE output, against the same encoder run by hand on a WAVE file of the same PCM (WAVE: a file
//    copy). Runs alternate; printed are the best wall and CPU times (this process and its programs).
// 2. A 128 kb/s MP3 station on loopback (served by a child process) played for `window` seconds, then
//    played while recorded through lame (192 kb/s, as the player's default) for the same time: the CPU
//    of this process and of lame in each window, as a share of one core.
//   usage: bench_record [seconds-of-audio] [runs] [window-seconds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchStation.h"
#include "AgainstHand.h"
#include "CdImages.h"
#include "platform/audio/WaveHeader.h"
#include "platform/audio/bass.h"
#include "platform/audio/basscd.h"
#include "platform/audio/bassenc.h"
#include "platform/process/Processes.h"
#include "player/convert/ConversionJob.h"
#include "player/convert/EncoderCommands.h"

namespace {

using againsthand::cpuSeconds;

using Clock = std::chrono::steady_clock;

DWORD imageDrive() {
  BASS_CD_INFO info{};
  for (DWORD d = 0; BASS_CD_GetInfo(d, &info); ++d)
    if (std::string(info.name) == "img0") return d;
  return 0;
}

int ripBench(const QString& dir, double seconds, int runs) {
  const int sectors = static_cast<int>(seconds * 75);
  const testenv::CdImage disc = testenv::writeCdImage(dir.toStdString(), "disc", testenv::audioTracks(1, sectors));
  BASS_CD_SetImages(disc.cuePath.c_str());
  const DWORD drive = imageDrive();
  // The same PCM as a WAVE file, for the encoders run by hand.
  const std::string in = (dir + "/track.wav").toStdString();
  {
    std::string pcm = testnet::readFile(disc.binPath);
    const std::string header = platform::audio::waveHeader({}, pcm.size());
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(pcm.data(), 1, pcm.size(), f);
    std::fclose(f);
  }
  lirano::convert::ConversionJob job({});
  std::printf("Ripping a %.0f s track of a disc image (%d runs, best time)\n", seconds, runs);
  return againsthand::compare(dir, in, "rip", runs, [&](int format, const QString& target) {
    const HSTREAM stream = BASS_CD_StreamCreate(drive, 0, BASS_STREAM_DECODE);
    if (!stream) return false;
    const auto result = job.ripStream(stream, target, format, 2, {});
    BASS_StreamFree(stream);
    return result.ok();
  });
}

int recordingCpuBench(const QString& dir, double window) {
  const std::string mp3 = radiobench::makeMp3(dir.toStdString(), 30);
  if (mp3.empty()) {
    std::printf("recording: no station (sox and lame are needed)\n");
    return 1;
  }
  radiobench::ChildStation station(mp3, 64 * 1024, 16000);
  if (!station.ok()) return 1;
  const HSTREAM stream = BASS_StreamCreateURL(station.url().c_str(), 0, 0, nullptr, nullptr);
  if (!stream || !BASS_ChannelPlay(stream, FALSE)) {
    std::printf("recording: the station did not play (error %d)\n", BASS_ErrorGetCode());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start
  auto share = [&](const std::function<bool()>& during) {
    const double cpu = cpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    if (!during()) return -1.0;
    return 100.0 * (cpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
  };
  const std::string target = (dir + "/recording.mp3").toStdString();
  const auto command = lirano::convert::encoderCommand(0, 4, QString::fromStdString(target), 44100, 2);
  double playing = 1e9, recording = 1e9;
  for (int round = 0; round < 2; ++round) {
    playing = std::min(playing, share([] { return true; }));
    if (!BASS_Encode_Start(stream, command.commandLine.toUtf8().constData(), command.flags, nullptr, nullptr)) {
      std::printf("recording: lame did not start (error %d)\n", BASS_ErrorGetCode());
      return 1;
    }
    // The window ends with lame's end, so its CPU is counted (a child's time counts once it is reaped).
    recording = std::min(recording, share([&] { return BASS_Encode_Stop(stream) != FALSE; }));
  }
  BASS_StreamFree(stream);
  // The last window's file: its length shows that the encoder got the whole window.
  const double recorded = static_cast<double>(QFile(QString::fromStdString(target)).size()) * 8 / 192000;
  if (recording < 0) {
    std::printf("recording: lame failed\n");
    return 1;
  }
  std::printf("\nA 128 kb/s loopback station, %.0f s windows (best of 2), CPU as %% of one core\n", window);
  std::printf("%-24s %8.2f%%\n", "playing", playing);
  std::printf("%-24s %8.2f%%\n", "playing + lame recording", recording);
  std::printf("%-24s %8.2f%%\n", "added by recording", recording - playing);
  std::printf("%-24s %8.1f s\n", "recorded in a window", recorded);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const double window = argc > 3 ? std::atof(argv[3]) : 10;
  const QString dir = QDir::tempPath() + "/bench_record." + QString::number(::getpid());
  QDir().mkpath(dir);
  if (!BASS_Init(-1, 44100, 0, nullptr) && !BASS_Init(0, 44100, 0, nullptr)) {
    std::fprintf(stderr, "BASS_Init failed\n");
    return 1;
  }
  QDir::setCurrent(dir);
  int status = ripBench(dir, seconds, runs);
  status |= recordingCpuBench(dir, window);
  BASS_Free();
  QDir(dir).removeRecursively();
  return status;
}
