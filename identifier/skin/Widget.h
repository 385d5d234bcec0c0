// Widgets receive the window's mouse input; each decides by itself whether a point belongs to it.
// All widget operations run under the window's UiLock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "identifier/skin/Layer.h"
#include "identifier/skin/LockRef.h"
#include "platform/winsys/CommandCode.h"

namespace soniqa {

using platform::winsys::CommandCode;

// What a window offers its layers and widgets.
class WidgetHost {
 public:
  virtual ~WidgetHost() = default;
  // Repaints and presents the damage now.
  virtual bool redraw() = 0;
  // Delivers a command to the window's command handler.
  virtual void sendCommand(CommandCode code, int32_t argument) = 0;
};

class Widget {
 public:
  virtual ~Widget() = default;
  virtual void setHost(WidgetHost* host) { host_ = host; }
  virtual void setCommand(CommandCode code) { command_ = code; }
  virtual void fire();
  virtual void setEnabled(bool enabled) { enabled_ = enabled; }
  virtual void setVisible(bool visible) { visible_ = visible; }
  virtual bool isEnabled() const { return enabled_; }
  virtual bool isVisible() const { return visible_; }
  virtual bool hitTest(int32_t, int32_t) const { return false; }
  virtual void press(int32_t, int32_t) {}
  virtual void release(int32_t, int32_t) {}
  virtual void drag(int32_t, int32_t) {}
  virtual void hover(bool) {}
  virtual void broadcast(uint32_t) {}

  CommandCode command() const { return command_; }
  WidgetHost* host() const { return host_; }

 protected:
  WidgetHost* host_ = nullptr;
  CommandCode command_ = 0;
  bool enabled_ = true;
  bool visible_ = true;
};

// A button drawn from up to four images (normal, pressed, disabled, hover); any may be null.
class ImageButton : public Widget {
 public:
  static constexpr uint32_t kFireOnPress = 0x1;
  static constexpr uint32_t kHitByRectangle = 0x2;

  ImageButton(WidgetHost* host, LayerList& layers, CommandCode command, const ImageView* normal,
              const ImageView* pressed, const ImageView* disabled, const ImageView* hover, int32_t x, int32_t y,
              uint32_t mode = 0);

  // A null argument keeps that state's current image.
  void setImages(const ImageView* normal, const ImageView* pressed, const ImageView* disabled,
                 const ImageView* hover);
  void setEnabled(bool enabled) override;
  void setVisible(bool visible) override;
  bool hitTest(int32_t x, int32_t y) const override;
  void press(int32_t x, int32_t y) override;
  void release(int32_t x, int32_t y) override;
  void drag(int32_t x, int32_t y) override;
  void hover(bool on) override;

  bool isPressed() const { return pressed_; }
  bool isHovered() const { return hovered_; }
  const ImageView* currentImage() const;
  BlendLayer& layer() { return layer_; }
  void moveBy(int32_t dx, int32_t dy) { layer_.moveBy(dx, dy); }

 private:
  void updateImage();

  BlendLayer layer_;
  const ImageView* normal_;
  const ImageView* pressedImage_;
  const ImageView* disabled_;
  const ImageView* hoverImage_;
  bool pressed_ = false;
  bool hovered_ = false;
  uint32_t mode_;
};

// Routes a window's mouse input to its widgets: the topmost widget under the pointer is pressed and
// keeps the input until release (capture); moves without capture update the hovered widget.
// Every entry takes the window's UiLock, which must be re-entrant: a button's press may redraw and
// deliver a command that changes widgets again.
class WidgetRouter {
 public:
  // `capture` (may be empty) takes (true) or releases (false) the window's mouse capture.
  WidgetRouter(LockRef uiLock, WidgetHost* host, std::function<void(bool)> capture = {});

  void addWidget(Widget* widget);
  void clear();
  // The last added widget whose hit test accepts the point, or null.
  Widget* topmostAt(int32_t x, int32_t y) const;

  bool onButtonDown(int32_t x, int32_t y);
  bool onButtonUp(int32_t x, int32_t y);
  bool onMouseMove(int32_t x, int32_t y);
  void onBroadcast(uint32_t value);

  Widget* captured() const { return captured_; }
  Widget* hovered() const { return hovered_; }

 private:
  LockRef lock_;
  WidgetHost* host_;
  std::function<void(bool)> capture_;
  std::vector<Widget*> widgets_;
  Widget* captured_ = nullptr;
  Widget* hovered_ = nullptr;
};

}  // namespace soniqa
