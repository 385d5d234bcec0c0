// A station button: a push button with the station's "Force Encode" flag, and its context menu
// request (right click or the menu key) as a signal.
#pragma once

#include <QContextMenuEvent>

#include "player/shell/Controls.h"

class TMyButton : public TButton {
  Q_OBJECT
 public:
  using TButton::TButton;
  bool ForceEncode = false;

 signals:
  void contextPopup(const QPoint& position);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    emit contextPopup(event->pos());
    event->accept();
  }
};
