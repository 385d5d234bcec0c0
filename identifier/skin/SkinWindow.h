// A window painted by layers into an off-screen surface. Only the damaged parts of the surface are
// repainted; the surface is then shown as the window's content: with per-pixel alpha where a
// compositor runs, otherwise clipped to the skin's rounded shape by the window that owns it.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "identifier/skin/GridRegion.h"
#include "identifier/skin/Layer.h"
#include "identifier/skin/LockRef.h"
#include "identifier/skin/Pixels.h"
#include "identifier/skin/Widget.h"
#include "platform/threads/QueuedCalls.h"
#include "platform/winsys/WindowEvents.h"

namespace soniqa {

class SkinWindow : public platform::winsys::WindowEvents, public WidgetHost {
 public:
  // uiLock guards every layer and widget; it must be re-entrant (the core's RecursiveLock).
  explicit SkinWindow(LockRef uiLock);
  ~SkinWindow() override;

  bool onCreate() override;
  bool onSize(int32_t width, int32_t height) override;
  bool onPaint() override;
  bool onButtonDown(int32_t x, int32_t y, int32_t clicks, int32_t modifiers) override;
  bool onButtonUp(int32_t x, int32_t y) override;
  bool onMouseMove(int32_t x, int32_t y) override;
  bool onBroadcast(uint32_t value) override;

  // Repaints the damage and presents it. Callable from any thread; away from the UI thread the
  // presentation itself is handed to the UI thread, which owns the window's pixels.
  bool redraw() override;
  void sendCommand(CommandCode code, int32_t argument) override;

  LockRef& uiLock() { return uiLock_; }
  LayerList& layers() { return layers_; }
  WidgetRouter& router() { return router_; }

  // A copy of the surface (premultiplied 0xAARRGGBB, rows top-down) and its size, taken under
  // SurfaceLock: what the window shows once the pending presentation went out.
  std::vector<uint32_t> surfacePixels(int32_t& width, int32_t& height);
  // Presentations made so far (tests and benchmarks count them).
  uint64_t presentCount() const { return presents_.load(); }

 protected:
  // Both run with SurfaceLock held.
  void repaint();
  void present();

 private:
  void presentOnUiThread();

  LockRef uiLock_;
  LayerList layers_;
  Bitmap32 surface_;
  GridRegion dirty_;  // surface pixels changed since the last presentation
  std::mutex surfaceLock_;
  WidgetRouter router_;
  // Receives the presentations that worker threads hand to the UI thread; deleting it drops the
  // ones still queued.
  std::unique_ptr<platform::threads::QueuedCalls> uiThreadContext_;
  std::atomic<bool> presentQueued_{false};
  std::atomic<uint64_t> presents_{0};
};

}  // namespace soniqa
