// What the Soniqa window tests share: one QApplication on the test display, an event loop that runs
// until a condition holds, a private settings store per test, and a controller started from it.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "TempDir.h"
#include "TestEnvironment.h"
#include "identifier/core/Controller.h"
#include "identifier/core/Settings.h"

namespace apptest {

// The program path the tests give the controller; it has no version fields, so the settings live
// under "SOFTWARE\Unknown Company\soniqa-test\Settings".
constexpr const char* kProgramPath = "/nonexistent/soniqa-test";

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "soniqa_app_test";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *instance;
}

// Runs the event loop until the condition holds or the deadline passes; returns the condition.
inline bool waitFor(const std::function<bool()>& condition, int deadlineMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > deadlineMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A settings store of its own for one test (XDG_CONFIG_HOME points into a temporary folder).
class PrivateSettings {
 public:
  PrivateSettings() {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    hadPrevious_ = previous != nullptr;
    if (previous) previous_ = previous;
    setenv("XDG_CONFIG_HOME", dir_.str().c_str(), 1);
  }
  ~PrivateSettings() {
    if (hadPrevious_) {
      setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string key() const { return soniqa::computeSettingsKey(kProgramPath); }
  const testenv::TempDir& dir() const { return dir_; }

 private:
  testenv::TempDir dir_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// A controller whose window is set up and whose device is chosen, as after the start sequence.
inline std::unique_ptr<soniqa::Controller> startedController() {
  app();
  auto controller = std::make_unique<soniqa::Controller>(kProgramPath);
  if (controller->start() != 0) return nullptr;
  controller->show(true);
  return controller;
}

}  // namespace apptest
