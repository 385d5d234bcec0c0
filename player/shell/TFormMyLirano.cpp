#include "player/shell/TFormMyLirano.h"
#include "player/cd/CdPlayback.h"

#include <QLayout>

#include "platform/desktop/GlobalHotKeys.h"
#include "platform/instance/CopyData.h"

TFormMyLirano::TFormMyLirano(const StartOptions& options, QWidget* parent) : QMainWindow(parent), options_(options) {
  setObjectName("FormMyLirano");
  setWindowTitle("Loading Lirano ...");  // the design caption, replaced once start-up has run
  setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
  // The width is fixed (424 as on every current system); the height follows mode and list.
  setFixedWidth(424);
  resize(424, 409);
  CreateControls();
  // Rolled up, the client area is 0 high: the window must be allowed to shrink to its caption.
  layout()->setSizeConstraint(QLayout::SetNoConstraint);
  setMinimumHeight(0);
  client->setMinimumSize(0, 0);
  FormCreate();
}

TFormMyLirano::~TFormMyLirano() {
  if (!startAborted_) FormClose();
}

