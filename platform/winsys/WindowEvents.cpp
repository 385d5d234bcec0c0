/*
 * Passes Qt window events on to a WindowEvents owner and carries out the owner's operations on the
 * Qt object behind it, either a raster EventWindow or an EventDialog. create and createDialog
 * refuse to run while one exists, and destroyWindow cuts the link back to the owner before it
 * hides and deletes the object. The mouse capture is tracked in one global shared by the windows.
 * X11 requests are made only where Qt offers an X11 connection, and are skipped elsewhere.
 */
#include "platform/winsys/WindowEvents.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QStyleHints>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstring>

#include "platform/winsys/NativeWindows.h"

namespace platform::winsys {

namespace {

// A plain pointer without ownership; destroyWindow clears it, so it does not outlast the window it
// names.
WindowEvents* g_captureOwner = nullptr;  // the window holding the mouse capture, as GetCapture tells

xcb_connection_t* x11Connection() {
  if (!qGuiApp) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE here means the request
  // failed. This waits for a round trip to the server. The reply is malloc memory that the caller
  // frees, and free accepts null.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

// WM_CLASS is "instance\0class\0"; both parts carry the class name so that any look-up finds it.
void setWindowClass(xcb_connection_t* c, uint32_t window) {
  // The zero bytes are appended as single characters because a string literal would end at its
  // first one. They count in value.size(), so both terminators reach the property.
  std::string value = std::string(kWindowClassName) + '\0' + kWindowClassName + '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      uint32_t(value.size()), value.data());
  xcb_flush(c);
}

// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
bool compositorRuns(xcb_connection_t* c) {
  const xcb_atom_t atom = internAtom(c, "_NET_WM_CM_S0");
  if (atom == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
  const bool owned = reply && reply->owner != XCB_NONE;
  free(reply);
  return owned;
}

// Adds the width instead of using QRect::right(), which names the last pixel inside: x = 10 and
// width 100 give a right edge of 110, not 109.
WinRect toWinRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

}  // namespace

// --- EventWindow ---

EventWindow::EventWindow(WindowEvents* owner_) : owner(owner_), store(this) { setSurfaceType(QSurface::RasterSurface); }

void EventWindow::resizeEvent(QResizeEvent*) {
  DispatchGuard guard(dispatching);
  if (owner) owner->onSize(width(), height());
}

void EventWindow::moveEvent(QMoveEvent*) {
  DispatchGuard guard(dispatching);
  if (owner) owner->onMove(x(), y());
}

void EventWindow::exposeEvent(QExposeEvent*) {
  DispatchGuard guard(dispatching);
  // Qt also sends this event when the window stops being visible; there is nothing to paint then.
  if (owner && isExposed()) owner->onPaint();
}

// Takes screen coordinates. The first match wins, so a sizer lying over the client area still
// resizes, and a point that matches nothing counts as client. The owner must not be null, which
// customFrame() has checked for the caller.
EventWindow::Area EventWindow::hitArea(const QPointF& global) const {
  const int32_t x = int32_t(global.x()), y = int32_t(global.y());
  if (owner->hitSizer(x, y)) return Area::Sizer;
  if (owner->hitClient(x, y)) return Area::Client;
  if (owner->hitCaption(x, y)) return Area::Caption;
  return Area::Client;
}

// A second press of the same button soon after and near the first counts 2, once.
int EventWindow::countClicks(const QMouseEvent* e) {
  const QStyleHints* hints = QGuiApplication::styleHints();
  // A press that was itself a double cannot start another one: four quick presses count 1, 2, 1,
  // 2.
  const bool isDouble = !lastWasDouble_ && e->button() == lastButton_ &&
                        e->timestamp() - lastTimestamp_ <= quint64(hints->mouseDoubleClickInterval()) &&
                        (e->position() - lastPosition_).manhattanLength() <= hints->mouseDoubleClickDistance();
  lastButton_ = e->button();
  lastTimestamp_ = e->timestamp();
  lastPosition_ = e->position();
  lastWasDouble_ = isDouble;
  return isDouble ? 2 : 1;
}

void EventWindow::mousePressEvent(QMouseEvent* e) {
  DispatchGuard guard(dispatching);
  if (!owner) return;
  // Counted before the button is looked at, so a press of any other button in between breaks up a
  // double click.
  const int clicks = countClicks(e);
  const int32_t x = int32_t(e->position().x()), y = int32_t(e->position().y());
  if (e->button() == Qt::RightButton) {
    owner->onRightButtonDown(x, y, clicks, 0);
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // Worked out before onButtonDown, whose handler may destroy the window and so clear the owner
  // that hitArea reads. With a system frame, presses on the frame do not arrive here, so no test
  // is needed.
  const Area area = customFrame() ? hitArea(e->globalPosition()) : Area::Client;
  // True from the owner means it used the press, and no system move or resize starts.
  if (owner->onButtonDown(x, y, clicks, 0) || area == Area::Client) return;
  // what the window system does with a press on the frame: resize at the edge, move elsewhere
  if (area == Area::Sizer) {
    startSystemResize(Qt::RightEdge);
  } else {
    startSystemMove();
  }
}

void EventWindow::mouseReleaseEvent(QMouseEvent* e) {
  DispatchGuard guard(dispatching);
  if (!owner) return;
  const int32_t x = int32_t(e->position().x()), y = int32_t(e->position().y());
  if (e->button() == Qt::LeftButton) owner->onButtonUp(x, y);
  if (e->button() == Qt::RightButton) owner->onRightButtonUp(x, y);
}

void EventWindow::mouseMoveEvent(QMouseEvent* e) {
  DispatchGuard guard(dispatching);
  if (!owner) return;
  if (customFrame()) {
    // Shows the resize cursor over the same area where a press starts a resize, and only the right
    // edge can be dragged, hence the horizontal arrows.
    const bool sizer = owner->hitSizer(int32_t(e->globalPosition().x()), int32_t(e->globalPosition().y()));
    if (sizer) {
      setCursor(Qt::SizeHorCursor);
    } else {
      unsetCursor();
    }
  }
  owner->onMouseMove(int32_t(e->position().x()), int32_t(e->position().y()));
}

void EventWindow::mouseDoubleClickEvent(QMouseEvent*) {
  // the press that made the double click already went out with clicks = 2
}

void EventWindow::closeEvent(QCloseEvent* e) {
  DispatchGuard guard(dispatching);
  // True from onCommand means the owner has dealt with the request, so Qt must not close the
  // window. Otherwise the close goes ahead and windowGone drops the Qt object. The owner is tested
  // again below because the handler may have destroyed the window.
  if (owner && owner->onCommand(kCloseCommand, 0)) {
    e->ignore();
    return;
  }
  e->accept();
  if (owner) owner->windowGone();
}

// --- WindowEvents ---

WindowEvents::WindowEvents() = default;

WindowEvents::~WindowEvents() {
  commands_.clear();
  destroyWindow();
}

bool WindowEvents::hasWindow() const { return window_ || dialog_; }

// Returns 0 on success. The order matters: flags, format, geometry and limits are set before the
// native window is created, and onCreate comes last, when sizes and window id can be read.
int WindowEvents::create(const WinRect& rect, uint32_t flags) {
  if (hasWindow()) return kAlreadyHasWindow;
  flags_ = flags;
  if (!qGuiApp) return kNoWindowSystem;
  WinRect r = rect;
  if (flags & style::kClampToWorkArea) r = clampToWorkArea(r);

  window_ = std::make_unique<EventWindow>(this);
  EventWindow& w = *window_;
  Qt::WindowFlags qtFlags = Qt::Window;
  if (flags & style::kCustomFrame) {
    qtFlags |= Qt::FramelessWindowHint;
  } else {
    // Switches off Qt's default title bar and buttons, so only the hints added below apply.
    // kMinimizeBox alone, for instance, brings a title, a system menu and a close button besides
    // its own.
    qtFlags |= Qt::CustomizeWindowHint;
    if (flags & (style::kCaption | style::kSystemMenu | style::kSystemMenu2 | style::kMinimizeBox | style::kMaximizeBox))
      qtFlags |= Qt::WindowTitleHint;
    if (flags & (style::kSystemMenu | style::kSystemMenu2 | style::kMinimizeBox | style::kMaximizeBox))
      qtFlags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (flags & style::kMinimizeBox) qtFlags |= Qt::WindowMinimizeButtonHint;
    if (flags & style::kMaximizeBox) qtFlags |= Qt::WindowMaximizeButtonHint;
  }
  w.setFlags(qtFlags);
  if (flags & style::kLayered) {
    QSurfaceFormat format = w.format();
    // Without alpha bits in the format the window could not be translucent, and the format is
    // fixed once the native window exists.
    format.setAlphaBufferSize(8);
    w.setFormat(format);
  }
  // Qt takes this rectangle without the frame, so a system frame lies outside it, whereas
  // setWindowRect counts the frame in.
  w.setGeometry(r.left, r.top, r.width(), r.height());
  // Applies limits that were set before there was a window to carry them.
  if (maxWidth_ != 0) setTrackingLimits(minWidth_, minHeight_, maxWidth_, maxHeight_);
  w.create();
  // Written after Qt has created the window, replacing the class Qt gave it, and before it is
  // shown.
  if (xcb_connection_t* c = x11Connection()) setWindowClass(c, uint32_t(w.winId()));

  const WinRect client = clientRect();
  preferredWidth_ = client.width();
  preferredHeight_ = client.height();
  cachedRect_ = windowRect();
  onCreate();
  return 0;
}

void WindowEvents::destroyWindow() {
  if (g_captureOwner == this) g_captureOwner = nullptr;
  if (window_) {
    // Giving up ownership first makes hasWindow() false at once, and the null owner keeps events
    // caused by hide() from reaching this object.
    EventWindow* w = window_.release();
    w->owner = nullptr;
    w->hide();
    // A handler further up the call stack may have led here, and its DispatchGuard will still
    // write to this window when it returns. deleteLater waits until control is back in the event
    // loop.
    if (w->dispatching) {
      w->deleteLater();  // still inside one of its own events
    } else {
      delete w;
    }
  }
  if (dialog_) {
    EventDialog* d = dialog_.release();
    d->owner = nullptr;
    d->hide();
    if (d->dispatching) {
      d->deleteLater();
    } else {
      delete d;
    }
  }
}

void WindowEvents::windowGone() { destroyWindow(); }

QWindow* WindowEvents::nativeWindow() const {
  if (window_) return window_.get();
  return dialog_ ? dialog_->windowHandle() : nullptr;
}

uint32_t WindowEvents::x11WindowId() const {
  if (window_) return uint32_t(window_->winId());
  return dialog_ ? uint32_t(dialog_->winId()) : 0;
}

void WindowEvents::show(bool visible) {
  if (window_) window_->setVisible(visible);
  if (dialog_) dialog_->setVisible(visible);
}

void WindowEvents::minimize() {
  if (window_) window_->showMinimized();
  if (dialog_) dialog_->showMinimized();
}

void WindowEvents::setTitle(const std::string& title) {
  if (window_) window_->setTitle(QString::fromStdString(title));
  if (dialog_) dialog_->setWindowTitle(QString::fromStdString(title));
}

// There is one holder at a time: a call from another window takes over the record. Without a
// native window nothing changes.
void WindowEvents::setCapture() {
  if (QWindow* w = nativeWindow()) {
    w->setMouseGrabEnabled(true);
    g_captureOwner = this;
  }
}

void WindowEvents::releaseCapture() {
  if (QWindow* w = nativeWindow()) w->setMouseGrabEnabled(false);
  // Releasing a window that is not the holder leaves the real holder's record alone.
  if (g_captureOwner == this) g_captureOwner = nullptr;
}

WindowEvents* captureOwner() { return g_captureOwner; }

bool WindowEvents::hasCapture() const { return g_captureOwner == this; }

void WindowEvents::bringToTop() {
  if (window_) window_->raise(), window_->requestActivate();
  if (dialog_) dialog_->raise(), dialog_->activateWindow();
}

// Null without a dialog or for an unknown id, and also for controls with id -1, which are not in
// the map. The dialog keeps ownership of the widget.
QWidget* WindowEvents::dialogItem(int32_t controlId) const {
  if (!dialog_) return nullptr;
  auto it = dialog_->controls.find(controlId);
  return it == dialog_->controls.end() ? nullptr : it->second;
}

// Includes the frame, in screen coordinates; clientRect leaves the frame out and starts at (0, 0).
WinRect WindowEvents::windowRect() const {
  if (window_) return toWinRect(window_->frameGeometry());
  if (dialog_) return toWinRect(dialog_->frameGeometry());
  return {};
}

WinRect WindowEvents::clientRect() const {
  if (window_) return {0, 0, window_->width(), window_->height()};
  if (dialog_) return {0, 0, dialog_->width(), dialog_->height()};
  return {};
}

void WindowEvents::origin(int32_t& x, int32_t& y) const {
  const WinRect r = windowRect();
  x = r.left, y = r.top;
}

void WindowEvents::setTrackingLimits(int32_t minWidth, int32_t minHeight, int32_t maxWidth, int32_t maxHeight) {
  // Kept even without a window, because create applies them later.
  minWidth_ = minWidth, minHeight_ = minHeight, maxWidth_ = maxWidth, maxHeight_ = maxHeight;
  if (!window_) return;
  // Only maxWidth is tested: a 0 there drops all four limits, whatever the others say.
  if (maxWidth == 0) {  // no limits: what the window system allows
    window_->setMinimumSize(QSize(0, 0));
    window_->setMaximumSize(QSize((1 << 24) - 1, (1 << 24) - 1));
    return;
  }
  window_->setMinimumSize(QSize(minWidth, minHeight));
  window_->setMaximumSize(QSize(maxWidth, maxHeight));
  // The hints are a property request queued on the display connection: send it now, so the window
  // manager has the limits even when no event loop turns before the next drag.
  if (xcb_connection_t* c = x11Connection()) xcb_flush(c);
}

void WindowEvents::setWindowRect(const WinRect& r) {
  if (window_) {
    const QMargins m = window_->frameMargins();
    // Takes the frame off to get the inner rectangle Qt expects. With margins of 1 left, right and
    // bottom and 30 on top, 400 x 300 at (100, 100) becomes 398 x 269 at (101, 130).
    window_->setGeometry(r.left + m.left(), r.top + m.top(), r.width() - m.left() - m.right(),
                         r.height() - m.top() - m.bottom());
  } else if (dialog_) {
    dialog_->move(r.left, r.top);
    dialog_->resize(r.width(), r.height());
  }
}

void WindowEvents::adjust(int32_t width, int32_t height) {
  if (!hasWindow()) return;
  const WinRect normal = windowRect();
  const AdjustPlan plan = planAdjust(normal, width, height, workAreaFor(normal), cachedRect_);
  // Stored before the window moves, so a handler that calls adjust during a placement already
  // works with the new value.
  cachedRect_ = plan.cachedRect;
  for (const WinRect& placement : plan.placements) setWindowRect(placement);
}

bool WindowEvents::isLayered() const {
  if (!(flags_ & style::kLayered) || !window_) return false;
  // Asked anew on each call, since a compositor can start or stop while the window lives; each
  // call costs round trips to the server.
  if (xcb_connection_t* c = x11Connection()) return compositorRuns(c);
  return true;  // window systems without X11 composite every window
}

void WindowEvents::setRoundRectMask(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t ew, int32_t eh) {
  if (!window_) return;
  QPainterPath path;
  // ew and eh are the full width and height of the corner ellipse, while Qt wants radii: ew = 10
  // gives a radius of 5.
  path.addRoundedRect(QRectF(x0, y0, x1 - x0, y1 - y0), ew / 2.0, eh / 2.0);
  window_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// stride is the length of a row in bytes. QImage wraps the pixels without copying, so they must
// stay valid until this returns, but not longer: the backing store then has its own copy.
void WindowEvents::present(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height) {
  if (!window_ || !pixels || width <= 0 || height <= 0) return;
  QBackingStore& store = window_->store;
  const QSize size(width, height);
  if (store.size() != size) store.resize(size);
  const QRect area(QPoint(0, 0), size);
  store.beginPaint(area);
  // The painter lives only inside this block, because it must be finished before endPaint.
  if (QPaintDevice* device = store.paintDevice()) {
    QPainter painter(device);
    // Replaces the stored pixels, alpha included; normal blending would let the previous picture
    // show through translucent parts.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // premultiplied 0xAARRGGBB in memory order B, G, R, A is exactly this format on little-endian
    painter.drawImage(0, 0, QImage(pixels, width, height, stride, QImage::Format_ARGB32_Premultiplied));
  }
  store.endPaint();
  // A hidden window is not flushed; when it is exposed, exposeEvent calls onPaint.
  if (window_->isExposed()) store.flush(area);
}

// --- work areas ---

WinRect workAreaFor(const WinRect& rect) {
  std::vector<WinRect> monitors, work;
  if (qGuiApp)
    for (QScreen* s : QGuiApplication::screens()) {
      // Both lists grow together, because nearestWorkArea matches a monitor to its work area by
      // index.
      monitors.push_back(toWinRect(s->geometry()));
      work.push_back(toWinRect(s->availableGeometry()));
    }
  const WinRect* nearest = nearestWorkArea(rect, monitors, work);
  // Without screens the rectangle is its own work area, so clampToWorkArea returns it unchanged.
  return nearest ? *nearest : rect;
}

WinRect clampToWorkArea(const WinRect& rect) { return clampInto(rect, workAreaFor(rect)); }

}  // namespace platform::winsys
