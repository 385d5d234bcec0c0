// Lirano: the program entry initialises the application, creates the main form and runs the loop.
#include <QApplication>

#include <csignal>

#include "platform/session/SessionEvents.h"
#include "player/shell/TFormMyLirano.h"

int main(int argc, char** argv) {
  // A reader that goes away (an encoder, a peer) must end a write with an error, not the player.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  app.setApplicationName("Lirano");
  StartOptions options;
  for (int i = 1; i < argc; ++i) options.arguments << QString::fromLocal8Bit(argv[i]);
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
  return app.exec();
}
