// Audio CD benchmarks: CPU share of one core while a disc image plays to the PulseAudio sink, against a
// WAVE file holding the same PCM; and the time from listing a 20-track image to the filled track list
// of the player (the list read itself, and through the tray poll after the door closes).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CdImages.h"
#include "platform/audio/bass.h"
#include "platform/audio/basscd.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/TFormMyLirano.h"

namespace {

namespace fs = std::filesystem;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string scratch() {
  static std::string dir = [] {
    char pattern[] = "/tmp/lirano-cd-bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return dir;
}

// A one-track disc of 30 s and a WAVE file of exactly its PCM.
struct Fixture {
  testenv::CdImage image;
  std::string wave;
  Fixture() {
    image = testenv::writeCdImage(scratch(), "bench", testenv::audioTracks(1, 75 * 30));
    wave = scratch() + "/bench.wav";
    std::ifstream bin(image.binPath, std::ios::binary);
    std::string pcm((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    std::ofstream out(wave, std::ios::binary);
    auto put32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    put32(36 + static_cast<uint32_t>(pcm.size()));
    out << "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(176400);
    put16(4);
    put16(16);
    out << "data";
    put32(static_cast<uint32_t>(pcm.size()));
    out << pcm;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

int pulseDevice() {
  BASS_DEVICEINFO info{};
  for (DWORD d = 1; BASS_GetDeviceInfo(d, &info); ++d)
    if (info.flags & BASS_DEVICE_DEFAULT) return static_cast<int>(d);
  return -1;
}

// range(0): 0 = the disc image through a CD stream, 1 = the WAVE file.
void BM_PlaybackCpu(benchmark::State& state) {
  const int device = pulseDevice();
  if (device < 0) {
    state.SkipWithError("no PulseAudio sink (run through scripts/test-env.sh)");
    return;
  }
  Fixture& f = fixture();
  BASS_CD_SetImages(f.image.cuePath.c_str());
  if (!BASS_Init(device, 44100, 0, nullptr)) {
    state.SkipWithError("BASS_Init failed");
    return;
  }
  DWORD drive = 0;
  BASS_CD_INFO info{};
  while (BASS_CD_GetInfo(drive, &info) && std::string(info.name) != "img0") ++drive;
  double share = 0;
  for (auto _ : state) {
    HSTREAM s = state.range(0) == 0 ? BASS_CD_StreamCreate(drive, 0, 0) : BASS_StreamCreateFile(f.wave.c_str(), 0, 0, 0);
    BASS_ChannelPlay(s, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu0 = processCpuSeconds();
    const double audio0 = BASS_ChannelBytes2Seconds(s, BASS_ChannelGetPosition(s, 0));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double played = BASS_ChannelBytes2Seconds(s, BASS_ChannelGetPosition(s, 0)) - audio0;
    share = (processCpuSeconds() - cpu0) / played;
    BASS_StreamFree(s);
    state.SetIterationTime(played);
  }
  state.counters["cpu_percent_of_core"] = share * 100;
  BASS_Free();
  BASS_CD_SetImages("");
}
BENCHMARK(BM_PlaybackCpu)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

int qtArgc = 1;
char qtArg0[] = "cd_bench";
char* qtArgv[] = {qtArg0, nullptr};

// A player in Audio CD mode over a 20-track image, made once.
TFormMyLirano& player() {
  static TFormMyLirano* form = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("PULSE_SERVER", "unix:/nonexistent/cd-bench", 1);
    new QApplication(qtArgc, qtArgv);
    testenv::CdImage image = testenv::writeCdImage(scratch(), "twenty", testenv::audioTracks(20, 75 * 4, std::string("Title ")));
    BASS_CD_SetImages(image.cuePath.c_str());
    const std::string app = scratch() + "/app";
    fs::create_directories(app);
    std::ofstream(app + "/Settings.ini") << "/rec\r\n10\r\n\r\nimg0: Disc image - twenty.cue\r\n1\r\n0\r\n0^4^\r\n\r\n0\r\n120\r\n";
    StartOptions options;
    options.appDir = QString::fromStdString(app);
    options.singleInstance = false;
    options.keyFile = QString::fromStdString(app + "/user.key");
    auto* f = new TFormMyLirano(options);
    QTest::qWaitFor([f] { return f->ListBox1->count() == 20; }, 10000);
    return f;
  }();
  return *form;
}

// The list read itself: tracks, CD-TEXT, lengths, 20 lines.
void BM_ReadTwentyTrackList(benchmark::State& state) {
  TFormMyLirano& f = player();
  for (auto _ : state) {
    f.ReadCdTracks();
    if (f.ListBox1->count() != 20) state.SkipWithError("the list did not fill");
  }
}
BENCHMARK(BM_ReadTwentyTrackList)->Unit(benchmark::kMillisecond);

// From closing the door (the disc "inserted") to the filled list, through the 200 ms tray poll.
void BM_InsertToFilledList(benchmark::State& state) {
  TFormMyLirano& f = player();
  const DWORD drive = static_cast<DWORD>(f.state().CdDrive);
  for (auto _ : state) {
    state.PauseTiming();
    BASS_CD_Door(drive, BASS_CD_DOOR_OPEN);
    f.ListBox1->clear();
    QTest::qWait(50);
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    BASS_CD_Door(drive, BASS_CD_DOOR_CLOSE);
    QTest::qWaitFor([&f] { return f.ListBox1->count() == 20; }, 10000);
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
  }
}
BENCHMARK(BM_InsertToFilledList)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
