// The program: start sequence, message loop, shutdown sequence.
#include <QApplication>

#include <cstdio>

#include "identifier/core/Controller.h"
#include "platform/process/Processes.h"
#include "platform/session/SessionEvents.h"

namespace soniqa {

namespace {

constexpr size_t kMaxProgramPath = 511;

// The program file, so that its version fields name the settings key wherever it was started from.
std::string programPath(char** argv) {
  std::string path = platform::process::ownExecutable();
  if (path.empty() && argv && argv[0]) path = argv[0];
  return path.substr(0, kMaxProgramPath);
}

}  // namespace

int runSoniqa(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // the settings dialog's close only hides it
  platform::session::SessionEvents session;
  int exitCode = 0;
  {
    Controller controller(programPath(argv));
    // The session ending (SIGTERM from the player, logout) closes the window like its close box.
    QObject::connect(&session, &platform::session::SessionEvents::endRequested,
                     [&controller] { controller.onCommand(commands::kClose, 0); });
    const int started = controller.start();
    if (started == IdentifierWindow::kNoFont) {
      std::fputs("Soniqa: no font found\n", stderr);
      return -1;
    }
    if (started != 0) {
      std::fprintf(stderr, "Soniqa: the window could not be created (%d)\n", started);
      return 1;
    }
    controller.show(true);
    exitCode = QApplication::exec();
    controller.shutdown();
  }
  return exitCode;
}

}  // namespace soniqa
