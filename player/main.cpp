// Lirano: the program entry initialises the application, creates the main form and runs the loop.
#include <QApplication>

#include "player/shell/TFormMyLirano.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TFormMyLirano form;
  form.show();
  return app.exec();
}
