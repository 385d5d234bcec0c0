// Lirano: the program entry initialises the application, creates the main form and runs the loop.
#include <QApplication>
#include <QTimer>

#include <malloc.h>

#include <csignal>

#include "platform/process/Processes.h"
#include "platform/process/StartupPages.h"
#include "platform/session/SessionEvents.h"
#include "player/shell/TFormMyLirano.h"

namespace {
constexpr int kStartupPagesDelayMs = 2000;
}  // namespace

int main(int argc, char** argv) {
  // Fixed malloc thresholds: memory freed after start-up goes back to the system instead of being
  // kept for later (glibc's adaptive thresholds would hold a few MB a player never needs again).
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // A reader that goes away (an encoder, a peer) must end a write with an error, not the player.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  app.setApplicationName("Lirano");
  StartOptions options;
  options.restartProgram = QString::fromStdString(platform::process::ownExecutable());
  for (int i = 1; i < argc; ++i) options.arguments << QString::fromLocal8Bit(argv[i]);
  // A restart names the player that started it, which must end first.
  if (options.arguments.size() >= 2 && options.arguments.first() == "--restart-after") {
    options.restartAfter = options.arguments.at(1).toInt();
    options.arguments.remove(0, 2);
  }
  TFormMyLirano form(options);
  // Another instance took the file over, or the audio library could not start: nothing more to do.
  if (form.startAborted()) return form.exitCode();
  // Ending the session or a termination request runs the shutdown as the end of a session, then
  // closes the form the ordinary way.
  platform::session::SessionEvents session;
  QObject::connect(&session, &platform::session::SessionEvents::endRequested, &form, [&form] {
    form.WMEndSession(true);
    form.close();
  });
  form.show();
  // Once the window is up and its start-up work done, the pages of code and constants that only
  // start-up ran through are given back; what playing and the window use comes back on first use.
  QTimer::singleShot(kStartupPagesDelayMs, [] { platform::process::releaseUnmodifiedImagePages(); });
  return app.exec();
}
