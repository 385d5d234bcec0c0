// The one Qt application object of a test program, made on first use and kept to the end of the
// process, as Qt wants it to outlive every object. coreApp() for code that needs an event loop but
// no display; a test program with windows asks for its QApplication instead (one kind per program).
#pragma once

#include <QCoreApplication>

namespace testenv {

template <typename Application>
Application& qtApplication() {
  static int argc = 1;
  static char name[] = "lirano-test";
  static char* argv[] = {name, nullptr};
  static Application* instance = new Application(argc, argv);
  return *instance;
}

inline QCoreApplication& coreApp() { return qtApplication<QCoreApplication>(); }

}  // namespace testenv
