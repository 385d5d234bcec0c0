// Starts Lirano, qmmp and Audacious in turn on the current X display (run inside scripts/test-env.sh)
// and measures for each, in rounds that alternate the players (so a busy spell of the machine falls on
// all of them alike): the time from the start to its first top-level window, its resident memory
// after start (idle) and while playing an MP3, and the CPU it uses while playing (percent of one core).
// Every player gets a fresh home folder, so no earlier settings or playlists count.
//   usage: bench_player_compare [runs]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/X11Desktop.h"
#include "platform/process/Processes.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Player {
  std::string name;
  std::string program;
  std::vector<std::string> playArguments;  // placed before the file
};

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// User + system CPU time of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool hasWindow(pid_t pid) {
  for (const auto& window : platform::desktop::topLevelWindows())
    if (static_cast<pid_t>(window.pid) == pid) return true;
  return false;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && platform::process::processAlive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (platform::process::processAlive(pid)) kill(pid, SIGKILL);
  waitpid(pid, nullptr, WNOHANG);
}

struct Figures {
  double startMs = -1;
  long idleKiB = -1;
  long playingKiB = -1;
  double cpuPercent = -1;
};

Figures measure(const Player& player, const std::string& home, const std::string& mp3) {
  Figures figures;
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  const std::vector<std::string> env{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                     "XDG_DATA_HOME=" + home + "/.local/share", "QT_QPA_PLATFORM=xcb"};
  const auto begin = Clock::now();
  pid_t pid = platform::process::spawnProgram({player.program}, env);
  if (pid == 0) return figures;
  while (!hasWindow(pid) && Clock::now() - begin < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (hasWindow(pid)) figures.startMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  figures.idleKiB = residentKiB(pid);
  stop(pid);

  std::vector<std::string> argv{player.program};
  argv.insert(argv.end(), player.playArguments.begin(), player.playArguments.end());
  argv.push_back(mp3);
  pid = platform::process::spawnProgram(argv, env);
  if (pid == 0) return figures;
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const double cpuBefore = cpuSeconds(pid);
  const auto cpuFrom = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpuAfter = cpuSeconds(pid);
  const double wall = std::chrono::duration<double>(Clock::now() - cpuFrom).count();
  figures.cpuPercent = 100.0 * (cpuAfter - cpuBefore) / wall;
  figures.playingKiB = residentKiB(pid);
  stop(pid);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!platform::desktop::displayAvailable()) {
    std::fprintf(stderr, "no X display: run inside scripts/test-env.sh\n");
    return 1;
  }
  const std::string scratch = std::filesystem::temp_directory_path() / ("player-compare-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  const std::string mp3 = scratch + "/tone.mp3";
  const std::string make = "sox -q -n -r 44100 -c 2 " + scratch + "/tone.wav synth 60 sine 440 vol 0.2 && lame --quiet -b 192 " +
                           scratch + "/tone.wav " + mp3;
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not make the test MP3 (sox and lame are needed)\n");
    return 1;
  }
  const std::vector<Player> players{
      {"Lirano", std::string(LIRANO_APP_DIR) + "/Lirano", {}},
      {"qmmp", "qmmp", {}},
      {"Audacious", "audacious", {}},
  };
  std::printf("%-10s %4s %14s %14s %16s %14s\n", "player", "run", "window ms", "idle RSS KiB", "playing RSS KiB",
              "playing CPU %");
  std::vector<Player> installed;
  for (const Player& player : players) {
    if (platform::process::findProgram(player.program).empty()) std::printf("%-10s not installed\n", player.name.c_str());
    else installed.push_back(player);
  }
  for (int run = 1; run <= runs; ++run) {
    for (const Player& player : installed) {
      const Figures f = measure(player, scratch + "/home-" + player.name, mp3);
      std::printf("%-10s %4d %14.0f %14ld %16ld %14.1f\n", player.name.c_str(), run, f.startMs, f.idleKiB, f.playingKiB,
                  f.cpuPercent);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(scratch);
  return 0;
}
