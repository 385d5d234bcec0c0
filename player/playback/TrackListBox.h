// ListBox1: the track list. Besides the list box itself it reports what the player's handlers need:
// dropped files and folders (only while dropping is accepted), a mouse press, a double click and the
// right-click point for the list's pop-up menu.
#pragma once

#include <QStringList>

#include "platform/vcl/ListBox.h"

class TrackListBox : public platform::vcl::ListBox {
  Q_OBJECT

 public:
  explicit TrackListBox(QWidget* parent = nullptr);

  void setAcceptsDroppedFiles(bool accept);
  bool acceptsDroppedFiles() const { return acceptsDroppedFiles_; }

  // Line height of every line, in pixels.
  static constexpr int kItemHeight = 16;

 signals:
  void filesDropped(const QStringList& paths);
  void mouseDown();
  void contextPopup(const QPoint& position);
  void lineDoubleClicked();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool acceptsDroppedFiles_ = false;
};
