// What the test environment (scripts/test-env.sh) provides, and skips for tests whose piece is missing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
