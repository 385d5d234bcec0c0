// The station of the radio benchmarks: a 128 kb/s MP3 (made with sox and lame) served with ICY
// metadata from a child process on loopback, so its work is not counted as the player's.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "StreamServer.h"

namespace radiobench {

inline std::string makeMp3(const std::string& folder, int seconds) {
  const std::string wav = folder + "/tone.wav", mp3 = folder + "/tone.mp3";
  std::string cmd = "sox -q -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) +
                    " pinknoise vol 0.3 && lame --quiet -t -b 128 --cbr '" + wav + "' '" + mp3 + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return mp3;
}

// Serves the file looping at `bytesPerSecond` after `burst` bytes (0 = as fast as taken).
class ChildStation {
 public:
  ChildStation(const std::string& mp3, size_t burst, size_t bytesPerSecond) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string audio = testnet::readFile(mp3);
      testnet::StreamServer server([&](testnet::Connection& c) {
        if (!c.send("ICY 200 OK\r\nicy-name:Bench FM\r\nicy-br:128\r\nicy-metaint:16000\r\ncontent-type: audio/mpeg\r\n\r\n"))
          return;
        testnet::IcyWriter writer(audio, 16000);
        auto meta = [](size_t block) { return "StreamTitle='Block " + std::to_string(block) + "';"; };
        if (bytesPerSecond == 0) {
          while (c.send(writer.next(65536, meta))) {}
        } else {
          testnet::sendPaced(c, [&](size_t n) { return writer.next(n, meta); }, burst, bytesPerSecond);
        }
      });
      int port = server.port();
      if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
      close(fds[1]);
      pause();
      _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(fds[0]);
  }
  ~ChildStation() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live"; }
  bool ok() const { return port_ > 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

inline double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

inline long rssKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, rss = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    std::fclose(f);
  }
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace radiobench
