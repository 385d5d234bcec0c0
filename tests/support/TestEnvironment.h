// What the test environment (scripts/test-env.sh) provides, and skips for tests whose piece is missing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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

// The environment's sound server going away and coming back (scripts/test-pulse.sh). A test that
// stops it holds a SoundServerPause, whose end starts the server again however the test ends, so the
// tests after it find the server as the environment made it.
class SoundServerPause {
 public:
  // Whether the environment can restart its server (it was started by scripts/test-env.sh).
  static bool available() {
    const char* dir = std::getenv("LIRANO_TEST_ENV_DIR");
    return hasPulseAudio() && dir != nullptr && std::ifstream(std::string(dir) + "/pulse.pid").good();
  }
  SoundServerPause() { stopped_ = run("stop"); }
  ~SoundServerPause() { resume(); }
  SoundServerPause(const SoundServerPause&) = delete;
  SoundServerPause& operator=(const SoundServerPause&) = delete;
  // True when the server was stopped.
  bool stopped() const { return stopped_; }
  // Starts the server again; true when it answers.
  bool resume() {
    if (!stopped_) return true;
    stopped_ = false;
    return run("start");
  }

 private:
  static bool run(const char* action) {
    const std::string command = std::string("'" LIRANO_SOURCE_DIR "/scripts/test-pulse.sh' ") + action + " '" +
                                std::getenv("LIRANO_TEST_ENV_DIR") + "'";
    return std::system(command.c_str()) == 0;
  }
  bool stopped_ = false;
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
