// Dialogs built from a DialogTemplate, their combo boxes, and popup menus.
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include "platform/winsys/ComboBox.h"
#include "platform/winsys/NativeWindows.h"
#include "platform/winsys/PopupMenu.h"

namespace platform::winsys {

namespace {

// Dialog units: a quarter of the font's average character width, an eighth of its height.
struct DialogUnits {
  double x, y;
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics m(font);
    const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The alphabet has 52 letters, so dividing by 26 gives twice the average width; adding 1
    // before halving adds half a pixel. An advance of 312 gives (12 + 1) / 2 / 4 = 1.625 pixels
    // per horizontal unit.
    x = (m.horizontalAdvance(alphabet) / 26.0 + 1) / 2.0 / 4.0;
    y = m.height() / 8.0;
  }
  QRect rect(const DialogControl& c) const {
    return QRect(int(c.x * x), int(c.y * y), int(c.width * x), int(c.height * y));
  }
};

}  // namespace

void NotifyingComboBox::showPopup() {
  QComboBox::showPopup();
  open_ = true;
  if (notify) notify();
}

void NotifyingComboBox::hidePopup() {
  QComboBox::hidePopup();
  if (!open_) return;  // hiding the dialog closes no list that was never open
  // Cleared before the notification, so a handler that hides the list again returns at the check
  // above instead of notifying twice.
  open_ = false;
  if (notify) notify();
}

EventDialog::EventDialog(WindowEvents* owner_, const DialogTemplate& t) : owner(owner_) {
  QFont font(QString::fromStdString(t.fontFamily));
  font.setPointSize(t.fontPoints);
  // The child controls inherit this font, the same one the units are measured from, so text and
  // control sizes stay in proportion.
  setFont(font);
  setWindowTitle(QString::fromStdString(t.caption));
  const DialogUnits units(font);
  setFixedSize(int(t.width * units.x), int(t.height * units.y));
  for (const DialogControl& c : t.controls) {
    QWidget* widget = nullptr;
    const QString text = QString::fromStdString(c.text);
    const int32_t id = c.id;
    switch (c.kind) {
      case DialogControl::Kind::ComboBox: {
        auto* box = new NotifyingComboBox(this);
        // The lambda reads owner when it runs, not when it is made: destroyWindow sets it to null
        // while the dialog may still exist.
        box->notify = [this, id] { owner ? owner->dialogCommand(id) : void(); };
        // activated fires for a choice by the user, not for setCurrentIndex, so ComboBox::select
        // sends no command.
        QObject::connect(box, &QComboBox::activated, this, [this, id](int) {
          if (owner) owner->dialogCommand(id);
        });
        widget = box;
        break;
      }
      case DialogControl::Kind::PushButton: {
        auto* button = new QPushButton(text, this);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press one.
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, this, [this, id] {
          if (owner) owner->dialogCommand(id);
        });
        widget = button;
        break;
      }
      case DialogControl::Kind::StaticText:
        widget = new QLabel(text, this);
        break;
    }
    QRect r = units.rect(c);
    if (c.kind == DialogControl::Kind::ComboBox) r.setHeight(widget->sizeHint().height());  // the closed box
    widget->setGeometry(r);
    // The map only points at the widgets; the dialog owns them as their Qt parent. With a repeated
    // id the last control wins.
    if (id != -1) controls[id] = widget;
  }
  // In a work area of 1920 x 1080 at (0, 0), a 300 x 200 dialog goes to (959 - 149, 539 - 99) =
  // (810, 440).
  if (t.centred && screen()) move(screen()->availableGeometry().center() - rect().center());
}

void EventDialog::closeEvent(QCloseEvent* e) {
  DispatchGuard guard(dispatching);
  e->ignore();  // a modeless dialog only closes when its owner says so
  if (owner) owner->dialogCommand(kIdCancel);
}

// QDialog calls this for Escape. The base version is not called, so the dialog stays open until
// its owner acts on the command.
void EventDialog::reject() {
  DispatchGuard guard(dispatching);
  if (owner) owner->dialogCommand(kIdCancel);
}

void EventDialog::accept() {
  DispatchGuard guard(dispatching);
  if (owner) owner->dialogCommand(kIdOk);
}

void EventDialog::moveEvent(QMoveEvent*) {
  DispatchGuard guard(dispatching);
  if (owner) owner->onMove(x(), y());
}

void EventDialog::resizeEvent(QResizeEvent*) {
  DispatchGuard guard(dispatching);
  if (owner) owner->onSize(width(), height());
}

// Returns 0 on success. A second call while a window exists changes nothing, but any other call
// empties commands_, so entries made before it are lost.
int WindowEvents::createDialog(const DialogTemplate& dialog, WindowEvents* parent) {
  if (hasWindow()) return kAlreadyHasWindow;
  flags_ = 0;
  commands_.clear();
  // Widgets need a QApplication; a plain QGuiApplication is not enough.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kNoWindowSystem;
  dialog_ = std::make_unique<EventDialog>(this, dialog);
  dialog_->setModal(false);
  dialog_->winId();  // the native window exists from here on, hidden
  if (parent && parent->nativeWindow() && dialog_->windowHandle())
    dialog_->windowHandle()->setTransientParent(parent->nativeWindow());
  // Set before onCreate, so that an adjust made from there already has a rectangle to go back to.
  cachedRect_ = windowRect();
  onCreate();
  return 0;
}

// Cancel always becomes the close command, whatever commands_ holds for it. Other ids are looked
// up, and an id without an entry is ignored.
void WindowEvents::dialogCommand(int32_t controlId) {
  if (controlId == kIdCancel) {
    onCommand(kCloseCommand, 0);
    return;
  }
  auto it = commands_.find(controlId);
  if (it != commands_.end()) onCommand(it->second, 0);
}

// --- ComboBox ---

ComboBox::ComboBox(QWidget* control) : box_(qobject_cast<QComboBox*>(control)) {}

void ComboBox::setEnabled(bool enabled) {
  if (box_) box_->setEnabled(enabled);
}

void ComboBox::clear() {
  if (box_) box_->clear();
}

int32_t ComboBox::add(const std::string& text) {
  if (!box_) return -1;
  // Qt selects the first item added to an empty box and signals it; the blocker hides both that
  // and the reset to -1.
  const QSignalBlocker quiet(box_);
  box_->addItem(QString::fromStdString(text));
  if (box_->count() == 1) box_->setCurrentIndex(-1);  // a list starts without a selection
  return box_->count() - 1;
}

void ComboBox::select(int32_t index) {
  // An index past the end clears the selection: with 3 items, select(3) sets -1.
  if (box_) box_->setCurrentIndex(index < box_->count() ? index : -1);
}

int32_t ComboBox::selection() const { return box_ ? box_->currentIndex() : -1; }

int32_t ComboBox::count() const { return box_ ? box_->count() : 0; }

std::string ComboBox::text(int32_t index) const {
  if (!box_) return {};
  // A negative index asks for the selected item; with nothing selected the result is empty.
  if (index < 0) index = box_->currentIndex();
  if (index < 0 || index >= box_->count()) return {};
  return box_->itemText(index).toStdString();
}

// --- PopupMenu ---

PopupMenu::PopupMenu() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) menu_ = std::make_unique<QMenu>();
}

PopupMenu::~PopupMenu() = default;

void PopupMenu::addItem(const std::string& text, CommandCode code) {
  if (!menu_) return;
  QAction* action = menu_->addAction(QString::fromStdString(text));
  action->setData(QVariant::fromValue<uint>(code));
}

void PopupMenu::addSeparator() {
  if (menu_) menu_->addSeparator();
}

// exec runs its own event loop, so other events are handled before this returns. The position
// counts from the window's outer corner, frame included. An item with code 0 could not be told
// from a dismissed menu.
CommandCode PopupMenu::track(WindowEvents& window, int32_t x, int32_t y) {
  if (!menu_ || !window.hasWindow()) return 0;
  const WinRect r = window.windowRect();
  WindowEvents* captured = captureOwner();
  // A mouse grab still held by a window would keep the menu from getting the clicks.
  if (captured) captured->releaseCapture();
  QAction* chosen = menu_->exec(QPoint(r.left + x, r.top + y));
  if (captured) captured->setCapture();
  return chosen ? CommandCode(chosen->data().toUInt()) : 0;
}

}  // namespace platform::winsys
