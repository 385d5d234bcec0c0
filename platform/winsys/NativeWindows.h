// The Qt objects behind a WindowEvents: a raster window for top-level windows and a dialog built
// from a DialogTemplate. Private to platform/winsys.
#pragma once

#include <QBackingStore>
#include <QComboBox>
#include <QDialog>
#include <QWindow>

#include <functional>
#include <map>

#include "platform/winsys/WindowEvents.h"

namespace platform::winsys {

// The window that holds the mouse capture, or null.
WindowEvents* captureOwner();

// Counts events handled right now, so a window is never deleted inside its own event.
struct DispatchGuard {
  explicit DispatchGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DispatchGuard() { --depth_; }
  int& depth_;
};

class EventWindow : public QWindow {
 public:
  explicit EventWindow(WindowEvents* owner);

  WindowEvents* owner;
  QBackingStore store;
  int dispatching = 0;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void exposeEvent(QExposeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  enum class Area { Sizer, Client, Caption };
  Area hitArea(const QPointF& global) const;
  int countClicks(const QMouseEvent* e);
  bool customFrame() const { return owner && (owner->flags() & style::kCustomFrame); }

  Qt::MouseButton lastButton_ = Qt::NoButton;
  quint64 lastTimestamp_ = 0;
  QPointF lastPosition_;
  bool lastWasDouble_ = false;
};

// A combo box that reports every user notification: a choice, and opening or closing its list.
class NotifyingComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> notify;
  void showPopup() override;
  void hidePopup() override;

 private:
  bool open_ = false;
};

class EventDialog : public QDialog {
 public:
  EventDialog(WindowEvents* owner, const DialogTemplate& dialog);

  WindowEvents* owner;
  std::map<int32_t, QWidget*> controls;
  int dispatching = 0;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 public:
  void reject() override;
  void accept() override;
};

}  // namespace platform::winsys
