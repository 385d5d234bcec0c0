// Soniqa as its user meets it: how long the program takes until its window exists and how much
// memory it holds then, how much of a core it uses while idle with the waveform running, what one
// waveform round costs, and how many seconds pass from a click on the identify button to the answer.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../tests/identifier/app/AppTestSupport.h"
#include "../../tests/support/SyntheticSongs.h"
#include "platform/desktop/X11Desktop.h"
#include "platform/process/Processes.h"
#include "service/Indexer.h"
#include "service/UdpServer.h"
#include "service/WebServer.h"

namespace {

using Clock = std::chrono::steady_clock;

bool environmentReady(benchmark::State& state) {
  if (testenv::hasX11() && testenv::hasPulseAudio()) return true;
  state.SkipWithError("needs the test display and PulseAudio: run through scripts/test-env.sh");
  return false;
}

bool hasWindow(pid_t pid) {
  for (const auto& w : platform::desktop::topLevelWindows())
    if (w.className == platform::winsys::kWindowClassName && w.pid == uint32_t(pid)) return true;
  return false;
}

// Kilobytes of a /proc/<pid>/status field ("VmRSS", "VmHWM").
long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// User plus system CPU seconds of a process.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3 to 13
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

void endProgram(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (!platform::process::processAlive(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
}

// Each run gets a settings store of its own, so the window starts where a first start puts it.
pid_t startSoniqa(apptest::PrivateSettings&) { return platform::process::spawnProgram({SONIQA_PROGRAM_PATH}); }

void BM_StartUpUntilTheWindowExists(benchmark::State& state) {
  if (!environmentReady(state)) return;
  long rss = 0, peak = 0;
  for (auto _ : state) {
    apptest::PrivateSettings settings;
    const auto started = Clock::now();
    const pid_t pid = startSoniqa(settings);
    while (pid > 0 && !hasWindow(pid) && Clock::now() - started < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first repaints and the device open
    rss = statusKb(pid, "VmRSS");
    peak = statusKb(pid, "VmHWM");
    endProgram(pid);
  }
  state.counters["rss_kB"] = double(rss);
  state.counters["peak_rss_kB"] = double(peak);
}
BENCHMARK(BM_StartUpUntilTheWindowExists)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdleCpuWithTheWaveformRunning(benchmark::State& state) {
  if (!environmentReady(state)) return;
  double percent = 0;
  for (auto _ : state) {
    apptest::PrivateSettings settings;
    const pid_t pid = startSoniqa(settings);
    while (pid > 0 && !hasWindow(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past start-up
    const double cpu0 = cpuSeconds(pid);
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = cpuSeconds(pid) - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    percent = 100.0 * cpu / wall;
    state.SetIterationTime(wall);
    endProgram(pid);
  }
  state.counters["cpu_percent_of_a_core"] = percent;
}
BENCHMARK(BM_IdleCpuWithTheWaveformRunning)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// One round of the waveform task: peek, draw the band, repaint the damage (presentation included).
void BM_WaveformRound(benchmark::State& state) {
  if (!environmentReady(state)) return;
  apptest::PrivateSettings settings;
  auto window = apptest::startedController();
  window->setWindowRect({40, 40, 40 + int32_t(state.range(0)), 106});
  apptest::waitFor([&] { return window->currentWidth() == state.range(0); }, 5000);
  std::vector<float> samples;
  for (auto _ : state) {
    soniqa::RecursiveLockHolder ui(window->uiLockObjectForTests());
    samples.resize(size_t(window->waveformSampleCount()));
    window->capture().peek(int(samples.size()), 4, samples.data());
    window->drawWaveform(samples);
  }
}
BENCHMARK(BM_WaveformRound)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

// From the click to the title and artist in the window, with the song playing into the null sink.
void BM_ClickToAnswer(benchmark::State& state) {
  if (!environmentReady(state)) return;
  apptest::PrivateSettings settings;
  const testenv::TempDir& dir = settings.dir();
  std::vector<std::string> songs;
  for (unsigned seed = 21; seed <= 25; ++seed) {
    songs.push_back((dir / ("song" + std::to_string(seed) + ".wav")).string());
    testsongs::writeWave(songs.back(), testsongs::makeSong(seed, 40), "Song " + std::to_string(seed),
                       "Band " + std::to_string(seed));
  }
  soniqa::service::LmdbIndexStore store(dir.str() + "/index", soniqa::service::LmdbIndexStore::Mode::ReadWrite);
  soniqa::service::indexPaths(store, songs, soniqa::service::defaultHopPhases(), {});
  soniqa::service::UdpServer udp(store, soniqa::service::ServerSettings{});
  soniqa::service::WebServer web(store, "127.0.0.1");
  if (udp.start("127.0.0.1", 0) != 0 || web.start("127.0.0.1", 0) != 0) {
    state.SkipWithError("the service did not start");
    return;
  }
  soniqa::writeString(settings.key(), soniqa::kInputDeviceValue, testenv::nullSinkMonitorDescription());
  auto window = apptest::startedController();
  window->identifySettings().web = soniqa::WebHost{"127.0.0.1", web.port()};
  window->identifySettings().serverPort = udp.port();
  int answered = 0, round = 0;
  for (auto _ : state) {
    const std::string& song = songs[size_t(round++) % songs.size()];
    const pid_t player = platform::process::spawnProgram({"paplay", std::string("--device=") + testenv::nullSinkName(), song});
    apptest::waitFor([] { return false; }, 1500);
    const auto clicked = Clock::now();
    window->onButtonDown(22, 33, 1, 0);
    window->onButtonUp(22, 33);
    apptest::waitFor([&] { return window->linkButtonShown() || !window->findButtonBusy(); }, 90000);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - clicked).count());
    if (window->linkButtonShown()) ++answered;
    window->onCommand(soniqa::commands::kStop, 0);
    platform::process::terminateProcess(player);
    window->waitForIdentifyTasks();
  }
  state.counters["answered"] = answered;
}
BENCHMARK(BM_ClickToAnswer)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
