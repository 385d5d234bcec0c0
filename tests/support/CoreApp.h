// The one Qt application object of a test program whose code needs an event loop but no display.
// Made on first use and kept to the end of the process, as Qt wants it to outlive every object.
#pragma once

#include <QCoreApplication>

namespace testenv {

inline QCoreApplication& coreApp() {
  static int argc = 1;
  static char name[] = "lirano-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

}  // namespace testenv
