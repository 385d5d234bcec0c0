// One object, one native window: window-system events of that window become calls of the virtual
// handlers below, each answering whether it handled the event. The same class hosts a top-level
// window of the class "kafo::WindowEvents" (X11 WM_CLASS, so other programs can find it) or a
// modeless dialog built from a DialogTemplate. Everything runs on the UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/winsys/CommandCode.h"
#include "platform/winsys/DialogTemplate.h"
#include "platform/winsys/Geometry.h"

class QWidget;
class QWindow;

namespace platform::winsys {

constexpr const char* kWindowClassName = "kafo::WindowEvents";

// Creation flags.
namespace style {
constexpr uint32_t kCaption = 0x1;
constexpr uint32_t kSystemMenu = 0x2;
constexpr uint32_t kSystemMenu2 = 0x4;
constexpr uint32_t kMinimizeBox = 0x8;
constexpr uint32_t kNoEffect = 0x10;
constexpr uint32_t kMaximizeBox = 0x20;
constexpr uint32_t kSizingFrame = 0x40;
constexpr uint32_t kLayered = 0x100;           // per-pixel alpha where a compositor runs
constexpr uint32_t kCustomFrame = 0x200;       // whole window is client; hit tests go to the handlers
constexpr uint32_t kClientRectangle = 0x10000;  // the rectangle given is the client area
constexpr uint32_t kClampToWorkArea = 0x20000;
}  // namespace style

// Error values of create/createDialog besides 0.
constexpr int kAlreadyHasWindow = -1;
constexpr int kNoWindowSystem = -2;

class EventWindow;
class EventDialog;

class WindowEvents {
 public:
  WindowEvents();
  virtual ~WindowEvents();
  WindowEvents(const WindowEvents&) = delete;
  WindowEvents& operator=(const WindowEvents&) = delete;

  // --- handlers (coordinates are window-relative unless noted) ---
  virtual bool onCreate() { return false; }
  virtual bool onSize(int32_t, int32_t) { return false; }
  virtual bool onMove(int32_t, int32_t) { return false; }
  virtual bool onPaint() { return false; }
  virtual bool onReserved() { return false; }
  virtual bool onButtonDown(int32_t, int32_t, int32_t /*clicks*/, int32_t /*modifiers*/) { return false; }
  virtual bool onButtonUp(int32_t, int32_t) { return false; }
  virtual bool onRightButtonDown(int32_t, int32_t, int32_t, int32_t) { return false; }
  virtual bool onRightButtonUp(int32_t, int32_t) { return false; }
  virtual bool onMouseMove(int32_t, int32_t) { return false; }
  virtual bool onBroadcast(uint32_t) { return false; }
  virtual bool onCommand(CommandCode, int32_t) { return false; }
  virtual bool queryCommand(CommandCode, int32_t&) { return false; }
  virtual bool onNonClientSize(WinRect& out, const WinRect& in) {
    out = in;
    return false;
  }
  virtual bool hitSizer(int32_t, int32_t) { return false; }    // screen coordinates
  virtual bool hitClient(int32_t, int32_t) { return false; }   // screen coordinates
  virtual bool hitCaption(int32_t, int32_t) { return false; }  // screen coordinates

  // --- creation ---
  // 0, kAlreadyHasWindow, or kNoWindowSystem when no GUI application runs.
  int create(const WinRect& rect, uint32_t flags);
  int createDialog(const DialogTemplate& dialog, WindowEvents* parent);
  void bindCommand(int32_t controlId, CommandCode code) { commands_[controlId] = code; }
  void destroyWindow();
  bool hasWindow() const;

  // --- thin operations on the window ---
  void show(bool visible);
  void minimize();
  void setTitle(const std::string& title);
  void setCapture();
  void releaseCapture();
  bool hasCapture() const;  // this window holds the mouse capture
  void bringToTop();
  QWidget* dialogItem(int32_t controlId) const;
  WinRect windowRect() const;  // screen coordinates, frame included
  WinRect clientRect() const;  // (0, 0, width, height)
  void origin(int32_t& x, int32_t& y) const;
  void refreshWindowRect() { cachedRect_ = windowRect(); }
  const WinRect& cachedWindowRect() const { return cachedRect_; }
  void setTrackingLimits(int32_t minWidth, int32_t minHeight, int32_t maxWidth, int32_t maxHeight);
  void setPreferredSize(int32_t width, int32_t height) { preferredWidth_ = width, preferredHeight_ = height; }
  int32_t preferredWidth() const { return preferredWidth_; }
  int32_t preferredHeight() const { return preferredHeight_; }
  // Places the window so that its window rectangle is `rect`.
  void setWindowRect(const WinRect& rect);
  // Takes the preferred size and brings the window fully onto its monitor (resize, then move).
  void adjust() { adjust(preferredWidth_, preferredHeight_); }
  // The same with a size the caller read (under whatever lock guards its preferred size).
  void adjust(int32_t width, int32_t height);

  uint32_t flags() const { return flags_; }
  // True when the window really shows per-pixel alpha (flag 0x100 and a compositing window system).
  bool isLayered() const;
  // Clips the window to a rounded rectangle (the shape of a skin without per-pixel alpha).
  void setRoundRectMask(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t ellipseWidth, int32_t ellipseHeight);
  // Shows premultiplied 32-bit BGRA pixels (top row first) as the window's content.
  void present(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height);
  QWindow* nativeWindow() const;
  uint32_t x11WindowId() const;

 private:
  friend class EventWindow;
  friend class EventDialog;
  void dialogCommand(int32_t controlId);
  void windowGone();

  uint32_t flags_ = 0;
  int32_t preferredWidth_ = 0, preferredHeight_ = 0;
  WinRect cachedRect_;
  int32_t minWidth_ = 0, minHeight_ = 0, maxWidth_ = 0, maxHeight_ = 0;
  std::map<int32_t, CommandCode> commands_;
  std::unique_ptr<EventWindow> window_;
  std::unique_ptr<EventDialog> dialog_;
};

// The work area of the monitor nearest to the rectangle, from the window system's screens.
WinRect workAreaFor(const WinRect& rect);
WinRect clampToWorkArea(const WinRect& rect);

}  // namespace platform::winsys
