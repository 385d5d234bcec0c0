// What the test environment (scripts/test-env.sh) provides, and skips for tests whose piece is missing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <string>
#include <thread>

namespace testenv {

// Polls the condition every 20 ms until it holds or the seconds have passed; its last value.
template <typename Condition>
bool waitFor(Condition condition, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

inline bool hasPulseAudio() { return std::getenv("LIRANO_TEST_PULSE") != nullptr && std::getenv("PULSE_SERVER") != nullptr; }
inline bool hasX11() { return std::getenv("LIRANO_TEST_X11") != nullptr && std::getenv("DISPLAY") != nullptr; }

// The null sink the environment makes the default, and its monitor (a capture source).
inline const char* nullSinkName() { return "lirano_null"; }
inline const char* nullSinkDescription() { return "Lirano-Null-Output"; }
inline const char* nullSinkMonitorName() { return "lirano_null.monitor"; }
inline const char* nullSinkMonitorDescription() { return "Monitor of Lirano-Null-Output"; }

// A scratch folder that lives as long as the test environment (or /tmp outside it).
inline std::string scratchRoot() {
  const char* dir = std::getenv("LIRANO_TEST_ENV_DIR");
  return dir ? std::string(dir) : std::string("/tmp");
}

// A sound server of the test's own, started as the environment starts its server (scripts/test-pulse.sh:
// the same null sinks and defaults) and made the one PULSE_SERVER names while the object lives, so a
// test can stop it and start it again without disturbing tests that run beside it on the
// environment's server. Create it before anything that connects to a sound server, and let it end after.
class OwnSoundServer {
 public:
  // Whether the environment can start one (it runs inside scripts/test-env.sh).
  static bool available() { return hasPulseAudio() && std::getenv("LIRANO_TEST_ENV_DIR") != nullptr; }

  OwnSoundServer() {
    static int count = 0;
    dir_ = std::string(std::getenv("LIRANO_TEST_ENV_DIR")) + "/own-sound-server." + std::to_string(::getpid()) + "." +
           std::to_string(++count);
    previous_ = std::getenv("PULSE_SERVER");
    running_ = run("start");
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
  }
  ~OwnSoundServer() {
    run("stop");
    setenv("PULSE_SERVER", previous_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  OwnSoundServer(const OwnSoundServer&) = delete;
  OwnSoundServer& operator=(const OwnSoundServer&) = delete;

  bool running() const { return running_; }
  // Ends the server, as a sound server that stops or crashes; true once it is gone.
  bool stop() {
    running_ = false;
    return run("stop");
  }
  // Starts it again at the same address; true once it answers.
  bool start() { return running_ = run("start"); }

 private:
  bool run(const char* action) const {
    const std::string command =
        std::string("'" LIRANO_SOURCE_DIR "/scripts/test-pulse.sh' ") + action + " '" + dir_ + "' >/dev/null";
    return std::system(command.c_str()) == 0;
  }
  std::string dir_;
  std::string previous_;
  bool running_ = false;
};

}  // namespace testenv

#define REQUIRE_PULSEAUDIO()                                                                      \
  do {                                                                                            \
    if (!testenv::hasPulseAudio())                                                                \
      GTEST_SKIP() << "no PulseAudio test daemon: run through scripts/test-env.sh (make test)";   \
  } while (0)

#define REQUIRE_X11()                                                                             \
  do {                                                                                            \
    if (!testenv::hasX11())                                                                       \
      GTEST_SKIP() << "no X11 test display: run through scripts/test-env.sh (make test)";         \
  } while (0)
