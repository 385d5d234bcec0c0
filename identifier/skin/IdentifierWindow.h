// Soniqa's main window: a pill-shaped bar 66 pixels high and 200 to 400 wide with the identify
// button at the left, three text lines over a live waveform in the middle, and the link button,
// the minimize, adjust and close glyph buttons and a resize grip at the right. It lays itself out
// again for any width it is given, whoever sizes it. What the texts say and what the buttons do is
// decided by the controller, which derives from this class.
#pragma once

#include <algorithm>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "identifier/skin/Font.h"
#include "identifier/skin/Layer.h"
#include "identifier/skin/PathRasterizer.h"
#include "identifier/skin/SkinWindow.h"
#include "identifier/skin/TextLayer.h"
#include "identifier/skin/Widget.h"

namespace platform::winsys {
class PopupMenu;
}

namespace soniqa {

namespace commands {
constexpr CommandCode kFind = platform::winsys::commandCode("FIND");
constexpr CommandCode kStop = platform::winsys::commandCode("STOP");
constexpr CommandCode kLink = platform::winsys::commandCode("LINK");
constexpr CommandCode kWebsite = platform::winsys::commandCode("SWWW");
constexpr CommandCode kPreferences = platform::winsys::commandCode("pref");
constexpr CommandCode kMinimize = platform::winsys::commandCode("mini");
constexpr CommandCode kZoom = platform::winsys::commandCode("zoom");
constexpr CommandCode kQuit = platform::winsys::commandCode("quit");
constexpr CommandCode kClose = platform::winsys::kCloseCommand;
}  // namespace commands

class IdentifierWindow : public SkinWindow {
 public:
  static constexpr int32_t kMinWidth = 200;
  static constexpr int32_t kMaxWidth = 400;
  static constexpr int32_t kLargestWidth = 32767;  // what the window system can size a window to
  static constexpr int32_t kDefaultX = 40;
  static constexpr int32_t kDefaultY = 40;
  static constexpr uint32_t kSkinColour = 0xFF5D38C7;
  static constexpr uint32_t kGlyphColour = 0xFFFFFFFF;
  static constexpr uint32_t kCreateFlags = 0x2035E;
  static constexpr int32_t kWaveformHeight = 40;
  static constexpr int32_t kWaveformLead = 50;  // extra samples searched for a rising zero crossing
  static constexpr int kNoFont = -100;          // setup's result when no font could be loaded

  explicit IdentifierWindow(LockRef uiLock);
  ~IdentifierWindow() override;

  // Creates the window at (x, y) with the width, composes the skin and builds the layout. Returns
  // 0, the window system's error, or kNoFont (nothing is shown then; the program ends).
  int setup(int32_t x, int32_t y, int32_t width);

  bool onSize(int32_t width, int32_t height) override;
  bool onMove(int32_t x, int32_t y) override;
  bool onRightButtonDown(int32_t x, int32_t y, int32_t clicks, int32_t modifiers) override;
  bool onCommand(CommandCode code, int32_t argument) override;
  bool hitSizer(int32_t x, int32_t y) override;
  bool hitClient(int32_t x, int32_t y) override;
  bool hitCaption(int32_t x, int32_t y) override;

  // Widest text line + 74, at least 200, by 66; stored as the size "zoom" applies.
  void computePreferredSize();
  // The context menu's items, in order.
  static void fillContextMenu(platform::winsys::PopupMenu& menu);

  // The waveform: samples are the newest waveformSampleCount() captured samples (every 4th),
  // floats in [-1, 1). Draws into the 8-bit buffer and redraws. Call under UiLock.
  void drawWaveform(const std::vector<float>& samples);
  // As many as the waveform buffer is wide (at least one column, however narrow the window) plus the lead.
  int32_t waveformSampleCount() const { return std::max(waveformWidth(), 1) + kWaveformLead; }
  int32_t waveformWidth() const { return width_ - 73; }
  const Mask8& waveformBuffer() const { return waveform_; }

  // The elements the controller changes (under UiLock).
  TextLayer* statusLine(int index) const { return lines_[index].get(); }
  ImageButton* findButton() const { return identifyButton_.get(); }
  ImageButton* linkButton() const { return linkButton_.get(); }
  // Read-only views of the layout for tests.
  int32_t currentWidth() const { return width_; }
  const Layer* middleLayer() const { return middle_.get(); }
  const Layer* rightCapLayer() const { return rightCapLayer_.get(); }
  const Layer* waveformLayer() const { return waveformLayer_.get(); }
  const Layer* gripLayer() const { return grip_.get(); }
  ImageButton* windowButton(int index) const { return windowButtons_[index].get(); }  // close, adjust, minimize

  // Set once "quit" or "clos" asked the message loop to end.
  bool quitRequested() const { return quitRequested_; }

 protected:
  // The controller's share of the commands; the window's own are handled by onCommand.
  virtual bool onControllerCommand(CommandCode, int32_t) { return false; }

 private:
  void composeSkin();
  bool loadFonts();
  void buildLayout();
  void relayout(int32_t width);
  void allocateWaveform(int32_t width);

  int32_t width_ = kMinWidth;
  int32_t skinHeight_ = 66;
  double skinOpacity_ = 1.0;
  bool built_ = false;
  bool quitRequested_ = false;

  Bitmap32 leftCap_, rightCap_;
  Bitmap32 glyphImages_[3][3];  // close, adjust, minimize x dim, bright, half
  ImageView leftCapView_, rightCapView_, glyphViews_[3][3];
  Mask8 waveform_;
  Mask8 nextWaveform_;  // the next picture, drawn aside to see whether anything changed
  ImageView waveformView_;
  PathRasterizer rasterizer_;
  FontList fonts_;

  std::unique_ptr<ImageLayer> leftCapLayer_, middle_, rightCapLayer_;
  std::unique_ptr<ImageButton> windowButtons_[3];
  std::unique_ptr<MaskLayer> waveformLayer_;
  std::unique_ptr<ImageButton> identifyButton_, linkButton_;
  std::unique_ptr<TextLayer> lines_[3];
  std::unique_ptr<BlendLayer> grip_;
};

}  // namespace soniqa
