// One QApplication per test binary, made when the first test needs it (after its REQUIRE_*).
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <functional>

#include "CoreApp.h"

namespace winsystest {

inline QApplication& app() { return testenv::qtApplication<QApplication>(); }

// Runs the event loop until the condition holds or the deadline passes; returns the condition.
inline bool waitFor(const std::function<bool()>& condition, int deadlineMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > deadlineMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace winsystest
