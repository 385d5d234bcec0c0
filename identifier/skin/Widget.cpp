/*
 * Turns mouse input into button states and commands. The router finds the widget under the
 * pointer, sends it the press and then all moves until the release, and tracks hovering only while
 * nothing is captured. A button maps its state to one image, which serves both for drawing and for
 * hit testing, and reports a click through its host.
 */
#include "identifier/skin/Widget.h"

#include <algorithm>

namespace soniqa {

void Widget::fire() {
  if (host_) host_->sendCommand(command_, 0);
}

namespace {

Rect imageRect(const ImageView* image) { return image ? image->rect : Rect{}; }

}  // namespace

ImageButton::ImageButton(WidgetHost* host, LayerList& layers, CommandCode command, const ImageView* normal,
                         const ImageView* pressed, const ImageView* disabled, const ImageView* hover, int32_t x,
                         int32_t y, uint32_t mode)
    : layer_(layers, normal, imageRect(normal), x, y, false),
      normal_(normal),
      pressedImage_(pressed),
      disabled_(disabled),
      hoverImage_(hover),
      mode_(mode) {
  host_ = host;
  command_ = command;
  layer_.redrawImmediately = true;
}

// Disabled wins over pressed, and pressed over hovered. The result may be null, which hitTest
// treats as a miss.
const ImageView* ImageButton::currentImage() const {
  if (!enabled_) return disabled_;
  if (pressed_) return pressedImage_;
  if (hovered_) return hoverImage_;
  return normal_;
}

void ImageButton::updateImage() {
  layer_.setImage(currentImage());
  layer_.invalidate();
  if (layer_.redrawImmediately && host_) host_->redraw();
}

void ImageButton::setImages(const ImageView* normal, const ImageView* pressed, const ImageView* disabled,
                            const ImageView* hover) {
  if (normal) normal_ = normal;
  if (pressed) pressedImage_ = pressed;
  if (disabled) disabled_ = disabled;
  if (hover) hoverImage_ = hover;
  updateImage();
}

void ImageButton::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  updateImage();
}

void ImageButton::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  layer_.setVisible(visible);
}

bool ImageButton::hitTest(int32_t x, int32_t y) const {
  const ImageView* image = currentImage();
  if (!visible_ || !image || image->isNull()) return false;
  // Maps window to image coordinates: with the layer at x 100 and the image rectangle starting at
  // 32, pointer x 110 reads image column 42.
  const int32_t ix = x - layer_.rect().x0 + image->rect.x0;
  const int32_t iy = y - layer_.rect().y0 + image->rect.y0;
  if (!image->rect.contains(ix, iy)) return false;
  // Fully transparent pixels miss unless the mode accepts the whole rectangle.
  return (mode_ & kHitByRectangle) || (image->pixelAt(ix, iy) >> 24) != 0;
}

void ImageButton::press(int32_t, int32_t) {
  pressed_ = true;
  updateImage();
  if (mode_ & kFireOnPress) fire();
}

void ImageButton::release(int32_t x, int32_t y) {
  if (pressed_) {
    pressed_ = false;
    updateImage();
  }
  // Tested after the image went back to its unpressed state; releasing outside the button cancels
  // the click.
  if (!(mode_ & kFireOnPress) && hitTest(x, y)) fire();
}

// The button looks pressed only while the captured pointer is over it; coming back presses it
// again without firing.
void ImageButton::drag(int32_t x, int32_t y) {
  const bool over = hitTest(x, y);
  if (over == pressed_) return;
  pressed_ = over;
  updateImage();
}

void ImageButton::hover(bool on) {
  // Without a hover image the state is not even recorded, as currentImage would then return null.
  if (!hoverImage_ || on == hovered_) return;
  hovered_ = on;
  updateImage();
}

WidgetRouter::WidgetRouter(LockRef lock, WidgetHost* host, std::function<void(bool)> capture)
    : lock_(lock), host_(host), capture_(std::move(capture)) {}

// The router keeps the bare pointer and never deletes it, so the widget must stay alive until
// clear() drops it.
void WidgetRouter::addWidget(Widget* widget) {
  std::lock_guard guard(lock_);
  widget->setHost(host_);
  widgets_.push_back(widget);
}

void WidgetRouter::clear() {
  std::lock_guard guard(lock_);
  widgets_.clear();
  captured_ = hovered_ = nullptr;
}

Widget* WidgetRouter::topmostAt(int32_t x, int32_t y) const {
  std::lock_guard guard(lock_);
  for (auto it = widgets_.rbegin(); it != widgets_.rend(); ++it)
    if ((*it)->hitTest(x, y)) return *it;
  return nullptr;
}

bool WidgetRouter::onButtonDown(int32_t x, int32_t y) {
  std::lock_guard guard(lock_);
  Widget* w = topmostAt(x, y);
  if (!w) return false;
  if (w->isEnabled()) {
    // Set before press, whose command may re-enter the router: a clear() made there must not be
    // undone afterwards.
    captured_ = w;
    w->press(x, y);
    if (capture_) capture_(true);
  }
  return true;  // a disabled widget still swallows the click
}

bool WidgetRouter::onButtonUp(int32_t x, int32_t y) {
  std::lock_guard guard(lock_);
  if (!captured_) return false;
  if (capture_) capture_(false);
  Widget* w = captured_;
  // Released before the widget is told, so that a command it fires, and the move below, find no
  // capture.
  captured_ = nullptr;
  w->release(x, y);
  // Hovering stood still during the capture; this brings it up to date with the pointer.
  onMouseMove(x, y);
  return true;
}

bool WidgetRouter::onMouseMove(int32_t x, int32_t y) {
  std::lock_guard guard(lock_);
  if (captured_) {
    captured_->drag(x, y);
    return true;
  }
  Widget* w = topmostAt(x, y);
  if (w != hovered_) {
    if (hovered_) hovered_->hover(false);
    if (w) w->hover(true);
    hovered_ = w;
  }
  return true;
}

void WidgetRouter::onBroadcast(uint32_t value) {
  std::lock_guard guard(lock_);
  // A broadcast handler must not add or clear widgets: the re-entrant lock would let it in and the
  // loop's iterators would break.
  for (Widget* w : widgets_) w->broadcast(value);
}

}  // namespace soniqa
