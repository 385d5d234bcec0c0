/*
 * Keeps an off-screen surface for a window and presents it on the UI thread. Damage gathered in
 * layers_ is painted by repaint, which passes the region on to dirty_; present shows the surface
 * and clears dirty_. Both expect the caller to hold surfaceLock_, and where uiLock_ is needed too
 * it is taken first. Mouse and broadcast events go to router_.
 */
#include "identifier/skin/SkinWindow.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace soniqa {

namespace {

// Without an application object the caller counts as the UI thread, so present works directly
// instead of queueing.
bool onUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

}  // namespace

SkinWindow::SkinWindow(LockRef uiLock)
    : uiLock_(uiLock),
      router_(uiLock, this, [this](bool take) { take ? setCapture() : releaseCapture(); }),
      uiThreadContext_(std::make_unique<platform::threads::QueuedCalls>()) {}

SkinWindow::~SkinWindow() {
  uiThreadContext_.reset();  // queued presentations must not reach a window that is going away
  destroyWindow();
}

bool SkinWindow::onCreate() {
  const platform::winsys::WinRect client = clientRect();
  return onSize(client.width(), client.height());
}

bool SkinWindow::onSize(int32_t width, int32_t height) {
  std::lock_guard ui(uiLock_);
  std::lock_guard surface(surfaceLock_);
  const Rect area{0, 0, width, height};
  // A surface that cannot be made leaves painting and presenting idle until a later size works.
  if (area.isEmpty() || !surface_.allocate(area)) {
    surface_.release();
    return true;
  }
  // New storage is not cleared, so the whole area has to be painted before it is shown.
  layers_.damage().setRect(area);
  repaint();
  present();
  return true;
}

// Shows the whole surface even when dirty_ is empty. Clearing dirty_ lets a presentation still in
// the queue return without work.
bool SkinWindow::onPaint() {
  std::lock_guard ui(uiLock_);
  std::lock_guard surface(surfaceLock_);
  if (surface_.hasStorage()) {
    platform::winsys::WindowEvents::present(surface_.view().origin, surface_.stride(), surface_.rect().width(),
                                  surface_.rect().height());
    ++presents_;
  }
  dirty_.clear();
  return true;
}

bool SkinWindow::onButtonDown(int32_t x, int32_t y, int32_t, int32_t) { return router_.onButtonDown(x, y); }
bool SkinWindow::onButtonUp(int32_t x, int32_t y) { return router_.onButtonUp(x, y); }
bool SkinWindow::onMouseMove(int32_t x, int32_t y) { return router_.onMouseMove(x, y); }

bool SkinWindow::onBroadcast(uint32_t value) {
  router_.onBroadcast(value);
  return true;
}

bool SkinWindow::redraw() {
  std::lock_guard surface(surfaceLock_);
  repaint();
  present();
  return true;
}

void SkinWindow::sendCommand(CommandCode code, int32_t argument) { onCommand(code, argument); }

void SkinWindow::repaint() {
  GridRegion& damage = layers_.damage();
  if (!surface_.hasStorage()) return;  // the damage waits for a surface
  for (const Rect& r : damage.rectangles()) {
    const Rect clip = r.intersected(surface_.rect());
    if (clip.isEmpty()) continue;
    // Clears what earlier drawing or fresh storage left there before the layers are painted.
    surface_.fill(clip, 0);
    layers_.paint(surface_, clip);
  }
  // Added to what is already waiting, as several repaints may come before one presentation.
  dirty_.unite(damage);
  damage.clear();
}

void SkinWindow::present() {
  if (dirty_.isEmpty() || !surface_.hasStorage()) return;
  // dirty_ is left set here, so the queued call finds what to show.
  if (!onUiThread()) {
    // The window's pixels belong to the UI thread: one queued presentation serves any number of
    // repaints made before it runs.
    if (!presentQueued_.exchange(true))
      uiThreadContext_->post([this] { presentOnUiThread(); });
    return;
  }
  platform::winsys::WindowEvents::present(surface_.view().origin, surface_.stride(), surface_.rect().width(),
                                surface_.rect().height());
  ++presents_;
  dirty_.clear();
}

void SkinWindow::presentOnUiThread() {
  // Reset before the surface is locked: a repaint that comes after this presentation can then
  // queue another. Reset afterwards, it could miss a repaint made in between.
  presentQueued_ = false;
  std::lock_guard surface(surfaceLock_);
  present();
}

// Returns the rows packed without stride padding: 3 pixels take 12 bytes of a 16-byte row. Without
// a surface the result is empty and both sizes are 0.
std::vector<uint32_t> SkinWindow::surfacePixels(int32_t& width, int32_t& height) {
  std::lock_guard surface(surfaceLock_);
  width = height = 0;
  if (!surface_.hasStorage()) return {};
  width = surface_.rect().width();
  height = surface_.rect().height();
  std::vector<uint32_t> pixels(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y)
    std::copy_n(surface_.row32(y), width, pixels.begin() + std::ptrdiff_t(y) * width);
  return pixels;
}

}  // namespace soniqa
