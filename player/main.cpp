// Lirano: the program entry initialises the application, creates the main form and runs the loop.
#include <QApplication>

#include "platform/session/SessionEvents.h"
#include "player/shell/TFormMyLirano.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("Lirano");
  TFormMyLirano form;
  // Ending the session or a termination request closes the form the ordinary way.
  platform::session::SessionEvents session;
  QObject::connect(&session, &platform::session::SessionEvents::endRequested, &form, [&form] { form.close(); });
  form.show();
  return app.exec();
}
