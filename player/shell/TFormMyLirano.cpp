#include "player/shell/TFormMyLirano.h"

TFormMyLirano::TFormMyLirano(QWidget* parent) : QMainWindow(parent) {
  setObjectName("FormMyLirano");
  setWindowTitle("Loading Lirano ...");  // the design caption, replaced once start-up has run
  resize(424, 300);
}
