// A job of the player (a conversion, a rip) against the same encoder run by hand on a WAVE file of the
// same PCM: best wall and CPU times (this process and its programs) of each installed encoder.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/process/Processes.h"
#include "player/convert/EncoderCommands.h"

namespace againsthand {

// RUSAGE_CHILDREN covers only children that have ended and been waited for. An encoder's time
// therefore shows up once its exit has been collected, which must happen inside the measured work.
inline double cpuSeconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// The large starting values let the first successful run replace them through std::min.
struct Timing {
  double wall = 1e9;
  double cpu = 1e9;
};

// Work that fails leaves the timing untouched. The two minima are kept independently, so the best
// wall and CPU times may come from different runs.
inline bool measure(Timing& timing, const std::function<bool()>& work) {
  const double cpuStart = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return false;
  timing.wall = std::min(timing.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  timing.cpu = std::min(timing.cpu, cpuSeconds() - cpuStart);
  return true;
}

// Starts the program from an argument list and waits for it, so its CPU time reaches cpuSeconds().
// A program that did not start, was killed by a signal or exited with a non-zero status counts as
// failed.
inline bool runByHand(const std::vector<std::string>& argv) {
  platform::process::SpawnOptions options;
  options.quiet = true;
  options.collectExit = true;
  const platform::process::Spawned child = platform::process::spawnProgram(argv, options);
  int status = 0;
  return child.pid && platform::process::waitForExit(child.pid, -1, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Prints one row per format; `job` writes `target` in the format. Returns 0 when every run succeeded.
inline int compare(const QString& dir, const std::string& wave, const std::string& jobName, int runs,
                   const std::function<bool(int format, const QString& target)>& job) {
  // `format` is the number handed to both formatExtension and the job, so it must agree with the
  // command beside it.
  struct Case {
    int format;
    std::vector<std::string> byHand;  // the same encoder and options on the file
  };
  const std::string out = (dir + "/hand").toStdString();
  const std::vector<Case> cases = {
      {0, {"lame", "-m", "s", "--lowpass", "16", "--cbr", "-b", "128", wave, out + ".mp3"}},
      {2, {"oggenc", "-b", "128", "-o", out + ".ogg", wave}},
      {3, {"flac", "-f", "-5", "--totally-silent", "-o", out + ".flac", wave}},
      {5, {"wavpack", "-y", "-q", wave, "-o", out + ".wv"}},
      {6, {"cp", wave, out + ".wav"}},
  };
  std::printf("%-7s %9s %9s %8s %9s %9s %8s\n", "format", (jobName + " wall").c_str(), "hand wall", "ratio",
              (jobName + " CPU").c_str(), "hand CPU", "ratio");
  int status = 0;
  for (const Case& c : cases) {
    const QString ext = lirano::convert::formatExtension(c.format);
    // Format 6 is copied with cp and needs no encoder. A missing encoder skips its row and leaves
    // the return value alone.
    if (c.format != 6 && platform::process::findProgram(c.byHand[0]).empty()) {
      std::printf("%-7s (no encoder)\n", ext.toStdString().c_str());
      continue;
    }
    const QString target = dir + "/" + QString::fromStdString(jobName) + ext;
    Timing jobTime, handTime;
    bool ok = true;
    // Job and hand-run encoder take turns, so a change in the machine's load affects both. The
    // first failure ends the rounds for this format.
    for (int run = 0; run < runs && ok; ++run) {
      ok = measure(jobTime, [&] { return job(c.format, target); });
      ok = ok && measure(handTime, [&] { return runByHand(c.byHand); });
    }
    // The remaining formats still run; the failure is remembered for the return value.
    if (!ok) {
      std::printf("%-7s failed\n", ext.toStdString().c_str());
      status = 1;
      continue;
    }
    // The ratios are the job relative to the hand-run encoder: 2.2 s against 2.0 s prints 110.0%,
    // so lower is better for the job.
    std::printf("%-7s %9.3f %9.3f %7.1f%% %9.3f %9.3f %7.1f%%\n", ext.toStdString().c_str(), jobTime.wall,
                handTime.wall, 100.0 * jobTime.wall / handTime.wall, jobTime.cpu, handTime.cpu,
                100.0 * jobTime.cpu / handTime.cpu);
  }
  return status;
}

}  // namespace againsthand
