/*
 * Builds the bar's skin, lays its layers and buttons out for a width, and handles sizing, hit
 * tests, commands and the waveform. setup creates the window, composes the bitmaps and then builds
 * the layers, which keep pointers to the views made from those bitmaps. built_ turns true at the
 * end of that chain, and relayout, measuring and waveform drawing are skipped until then. A later
 * width change shifts the existing elements by the difference instead of building them anew.
 * relayout and drawWaveform expect UiLock to be held.
 */
#include "identifier/skin/IdentifierWindow.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "identifier/skin/SkinImages.h"
#include "platform/winsys/PopupMenu.h"

namespace soniqa {

namespace {

// These index windowButtons_, glyphImages_ and glyphViews_, so the glyph, command and position
// arrays below must keep the same order.
constexpr int kClose = 0, kAdjust = 1, kMinimize = 2;
// Second index of glyphViews_ and index into kGlyphOpacity: the looks differ just in how opaque
// the same glyph is.
constexpr int kDim = 0, kBright = 1, kHalf = 2;
constexpr uint32_t kGlyphOpacity[3] = {63, 255, 127};
constexpr uint32_t kWaveformOpacity = 63;
constexpr int32_t kCornerEllipse = 25;
constexpr uint32_t kTextFlags = textflags::kCached | textflags::kEllipsis;

struct LineSpec {
  Rect box;  // at width 200; the right edge follows the width
  float originX, originY, size;
  const char* text;
};
// buildLayout replaces each right edge by the width minus 33, which gives the 167 listed here at
// width 200.
constexpr LineSpec kLines[3] = {
    {{40, 13, 167, 31}, 40, 28, 14, "Soniqa ready"},
    {{40, 31, 167, 46}, 40, 43, 12, "Click to identify song"},
    {{40, 46, 167, 59}, 40, 56, 10, ""},
};

Rect wholeOf(const Bitmap32& image) { return image.rect(); }

// Both masks must have the same rectangle, as only that of a is consulted. Rows are compared one
// by one over their width, so any padding between them plays no part.
bool sameCoverage(Mask8& a, Mask8& b) {
  const Rect& r = a.rect();
  for (int32_t y = r.y0; y < r.y1; ++y)
    if (std::memcmp(a.row8(y), b.row8(y), size_t(r.width())) != 0) return false;
  return true;
}

// Converts to 16.16 fixed point, rounded to nearest: 18.5 becomes 1212416.
int32_t fixed(double v) { return int32_t(std::lround(v * 65536.0)); }

}  // namespace

IdentifierWindow::IdentifierWindow(LockRef uiLock) : SkinWindow(uiLock) {}

IdentifierWindow::~IdentifierWindow() {
  // The window and the routing go first, so no event reaches an element that is being destroyed.
  destroyWindow();
  router().clear();
}

int IdentifierWindow::setup(int32_t x, int32_t y, int32_t width) {
  width_ = width;
  skinHeight_ = 66;  // the height of the left cap shape
  // A size event that arrives during creation finds built_ false and leaves the layout alone; the
  // width is read back below instead.
  const int error = create({x, y, x + width, y + skinHeight_}, kCreateFlags);
  if (error != 0) return error;
  setTitle("Soniqa");
  if (!isLayered()) setRoundRectMask(0, 0, width, skinHeight_, kCornerEllipse, kCornerEllipse);
  // The user drags between 200 and 400; a window manager that holds every size to those limits must
  // not undo a stored width outside them (the player docks the window at its own width).
  setTrackingLimits(std::min(kMinWidth, width), skinHeight_, std::max(kMaxWidth, width), skinHeight_);
  {
    std::lock_guard ui(uiLock());
    composeSkin();
    // The window system may already have given another width than asked (a clamp into the work area).
    width_ = clientRect().width() > 0 ? clientRect().width() : width;
    buildLayout();
    if (!built_) return kNoFont;
    // This takes UiLock again while the block holds it, so the lock must be one that its holder
    // can re-enter.
    computePreferredSize();
  }
  redraw();
  return 0;
}

void IdentifierWindow::composeSkin() {
  const uint32_t skinOpacity = uint32_t(255 * skinOpacity_);
  const uint8_t* shapes[2] = {skinimages::leftCapShape, skinimages::rightCapShape};
  const uint8_t* shadings[2] = {skinimages::leftCapShading, skinimages::rightCapShading};
  Bitmap32* caps[2] = {&leftCap_, &rightCap_};
  for (int i = 0; i < 2; ++i) {
    const ImageView shape = viewOf(shapes[i]);
    if (!caps[i]->allocate(shape.rect)) continue;
    // The tint goes down first and the shading is blended over it; in the other order the copy
    // would overwrite the shading.
    tintCopy(*caps[i], shape.rect, shape, 0, 0, kSkinColour, skinOpacity);
    over(*caps[i], shape.rect, viewOf(shadings[i]), 0, 0);
  }
  leftCapView_ = leftCap_.view();
  rightCapView_ = rightCap_.view();
  const uint8_t* glyphs[3] = {skinimages::closeGlyph, skinimages::adjustGlyph, skinimages::minimizeGlyph};
  for (int g = 0; g < 3; ++g) {
    const ImageView glyph = viewOf(glyphs[g]);
    for (int look = 0; look < 3; ++look) {
      Bitmap32& image = glyphImages_[g][look];
      if (image.allocate(glyph.rect)) tintCopy(image, glyph.rect, glyph, 0, 0, kGlyphColour, kGlyphOpacity[look]);
      glyphViews_[g][look] = image.view();
    }
  }
}

// One font of the two is enough; false means that neither could be loaded.
bool IdentifierWindow::loadFonts() {
  if (auto primary = loadFirstFont({"Arial", "Geneva"})) fonts_.add(std::move(primary));
  if (auto fallBack = loadFirstFont({"LastResort"})) fonts_.add(std::move(fallBack));
  return !fonts_.isEmpty();
}

// Makes a cleared buffer 73 pixels narrower than the window but at least one wide: 127 columns at
// width 200, which from x = 40 end at 167 like the text boxes. waveformLayer_ holds the address of
// waveformView_, so refreshing that member is enough to point the layer at the new storage.
void IdentifierWindow::allocateWaveform(int32_t width) {
  const Rect area{0, 0, std::max(width - 73, 1), kWaveformHeight};
  if (waveform_.allocate(area)) waveform_.fill(area, 0);
  waveformView_ = waveform_.view();
}

// The elements in creation order, which is also the painting order.
void IdentifierWindow::buildLayout() {
  const int32_t W = width_, H = skinHeight_;
  LayerList& list = layers();
  const SkinViews& views = skinViews();
  leftCapLayer_ = std::make_unique<ImageLayer>(list, &leftCapView_, wholeOf(leftCap_), 0, 0, false);
  // The middle repeats the first column of the right cap from x = 24 to W - 24, so it can fill
  // whatever width is left.
  middle_ = std::make_unique<ImageLayer>(list, &rightCapView_, Rect{0, 0, 1, H}, Rect{24, 0, W - 24, H}, 0, 0, 24, 0,
                                         true);
  rightCapLayer_ = std::make_unique<ImageLayer>(list, &rightCapView_, wholeOf(rightCap_), W - 24, 0, false);
  const CommandCode buttonCommands[3] = {commands::kQuit, commands::kZoom, commands::kMinimize};
  const int32_t buttonX[3] = {W - 18, W - 27, W - 36};
  for (int b = kClose; b <= kMinimize; ++b) {
    windowButtons_[b] = std::make_unique<ImageButton>(this, list, buttonCommands[b], &glyphViews_[b][kDim],
                                                      &glyphViews_[b][kBright], nullptr, &glyphViews_[b][kHalf],
                                                      buttonX[b], 8);
  }
  allocateWaveform(W);
  waveformLayer_ = std::make_unique<MaskLayer>(list, &waveformView_, waveform_.rect(), 40, 13, false, kGlyphColour,
                                               kWaveformOpacity);
  identifyButton_ = std::make_unique<ImageButton>(this, list, commands::kFind, &views.identifyNormal,
                                                  &views.identifyPressed, &views.identifyDisabled, nullptr, 10, 21);
  linkButton_ = std::make_unique<ImageButton>(this, list, commands::kLink, &views.linkLight, &views.linkDark,
                                              &views.linkLight, nullptr, W - 24, 27);
  linkButton_->setVisible(false);
  // Without a font the text lines and the grip stay null and built_ stays false, which is why
  // other methods test built_ before touching them.
  if (!loadFonts()) return;
  for (int i = 0; i < 3; ++i) {
    const LineSpec& line = kLines[i];
    const Rect box{line.box.x0, line.box.y0, W - 33, line.box.y1};
    lines_[i] = std::make_unique<TextLayer>(list, box, line.text, &fonts_,
                                            TextTransform::scaled(line.size, line.originX, line.originY), 0,
                                            kGlyphColour, kTextFlags);
  }
  grip_ = std::make_unique<BlendLayer>(list, &views.resizeGrip, views.resizeGrip.rect, W - 22, H - 22, false);
  for (int b = kClose; b <= kMinimize; ++b) router().addWidget(windowButtons_[b].get());
  router().addWidget(identifyButton_.get());
  router().addWidget(linkButton_.get());
  built_ = true;
}

bool IdentifierWindow::onSize(int32_t width, int32_t height) {
  {
    std::lock_guard ui(uiLock());
    if (built_ && width > 0 && width != width_) relayout(width);
  }
  return SkinWindow::onSize(width, height);
}

void IdentifierWindow::relayout(int32_t width) {
  // Everything shifts by the difference, so width_ must still hold the old width here and is
  // updated after the moves. From 200 to 250, d is 50: the right cap goes from 176 to 226, and the
  // middle's right edge with it.
  const int32_t d = width - width_;
  middle_->resizeBy(d, 0);
  allocateWaveform(width);
  // Needs the buffer allocated just above; the old source rectangle would cut a wider picture off
  // at its former width.
  waveformLayer_->setSource(waveform_.rect());
  waveformLayer_->resizeBy(d, 0);
  for (auto& line : lines_) line->resizeBy(d, 0);
  rightCapLayer_->moveBy(d, 0);
  grip_->moveBy(d, 0);
  linkButton_->moveBy(d, 0);
  for (auto& button : windowButtons_) button->moveBy(d, 0);
  width_ = width;
  if (!isLayered()) setRoundRectMask(0, 0, width, skinHeight_, kCornerEllipse, kCornerEllipse);
}

bool IdentifierWindow::onMove(int32_t, int32_t) {
  // hitSizer and hitClient measure against windowRect(), so it has to follow the window.
  refreshWindowRect();
  return true;
}

void IdentifierWindow::fillContextMenu(platform::winsys::PopupMenu& menu) {
  menu.addItem("Visit Soniqa Website", commands::kWebsite);
  menu.addItem("Settings...", commands::kPreferences);
  menu.addSeparator();
  menu.addItem("Minimize", commands::kMinimize);
  menu.addItem("Adjust Window", commands::kZoom);
  menu.addItem("Close", commands::kQuit);
}

bool IdentifierWindow::onRightButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  platform::winsys::PopupMenu menu;
  fillContextMenu(menu);
  // Zero means that nothing was chosen. A choice goes through onCommand, so entries this class
  // does not handle reach the controller.
  if (const CommandCode chosen = menu.track(*this, x, y)) onCommand(chosen, 0);
  return true;
}

bool IdentifierWindow::onCommand(CommandCode code, int32_t argument) {
  switch (code) {
    case commands::kClose:
    case commands::kQuit:
      // QCoreApplication::exit has no effect while no event loop is running; the flag keeps the
      // request in that case too.
      quitRequested_ = true;
      QCoreApplication::exit(0);
      return true;
    case commands::kMinimize:
      minimize();
      return true;
    case commands::kZoom: {
      // Worker threads set the preferred size under UiLock (a new answer's texts); read it the same way.
      int32_t width = 0, height = 0;
      {
        std::lock_guard ui(uiLock());
        width = preferredWidth();
        height = preferredHeight();
      }
      adjust(width, height);
      return true;
    }
    default:
      // kFind, kLink, kWebsite and kPreferences end up here.
      return onControllerCommand(code, argument);
  }
}

// Accepts the rightmost 8 columns at full height and the 22 by 22 corner where the grip is drawn.
// Right and bottom are exclusive: with r.right = 240 the strip covers x from 232 to 239.
bool IdentifierWindow::hitSizer(int32_t x, int32_t y) {
  const platform::winsys::WinRect r = windowRect();
  const bool rightStrip = x >= r.right - 8 && x < r.right && y >= r.top && y < r.bottom;
  const bool corner = x >= r.right - 22 && x < r.right && y >= r.bottom - 22 && y < r.bottom;
  return rightStrip || corner;
}

bool IdentifierWindow::hitClient(int32_t x, int32_t y) {
  const platform::winsys::WinRect r = windowRect();
  return router().topmostAt(x - r.left, y - r.top) != nullptr;
}

// Accepts every point, even over a button or the grip, so a caller must ask hitSizer and hitClient
// first to tell those apart.
bool IdentifierWindow::hitCaption(int32_t, int32_t) { return true; }

void IdentifierWindow::computePreferredSize() {
  std::lock_guard ui(uiLock());
  if (!built_) return;
  float widest = float(kMinWidth);
  for (const auto& line : lines_) {
    const Rect& box = line->rect();
    // The window width cancels out, because box.x1 follows it: at width 250 the box is 40 to 217,
    // and an advance of 180 gives 250 + 40 + 180 - 217 + 1 = 254, which is 180 + 74. The extra 1
    // makes up for the fraction lost in the conversion to int below.
    widest = std::max(widest, float(width_ + box.x0) + line->advanceWidth() - float(box.x1) + 1);
  }
  setPreferredSize(int32_t(widest), skinHeight_);
}

void IdentifierWindow::drawWaveform(const std::vector<float>& samples) {
  if (!built_ || !waveform_.hasStorage()) return;
  const int32_t n = waveform_.rect().width();
  const int32_t h = waveform_.rect().height();
  // Samples taken for a narrower window than the buffer's (its width changed since) wait for the next
  // round rather than being read past their end.
  if (n <= 0 || samples.size() < size_t(n + kWaveformLead)) return;
  // Starting at a rising zero crossing keeps a periodic signal still on the screen.
  int32_t start = kWaveformLead;
  // The first crossing wins. Without one, start stays at 50 and the last sample read is 50 + n -
  // 1, still inside the size checked above.
  for (int32_t i = 1; i < kWaveformLead; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      start = i;
      break;
    }
  }
  // With h = 40, q is 18.5, so a sample of 0 lands at y = 18.5 and -1 at 37; the band's lower edge
  // at 38 still fits the buffer.
  const double q = (h - 3) / 2.0;
  auto y = [&](int32_t k) { return (1.0 - double(samples[start + k])) * q; };
  // A band two pixels thick along the curve: along its top edge, then back along its bottom edge.
  if (!rasterizer_.begin(waveform_.rect())) return;
  rasterizer_.moveTo(0, fixed(y(0) + 1));
  for (int32_t k = 0; k < n; ++k) rasterizer_.lineTo(fixed(k), fixed(y(k) - 1));
  for (int32_t k = n - 1; k >= 0; --k) rasterizer_.lineTo(fixed(k), fixed(y(k) + 1));
  rasterizer_.closeContour();
  // After a relayout the spare mask still has the old size, while sameCoverage and the swap need
  // equal rectangles.
  if (!nextWaveform_.hasStorage() || !(nextWaveform_.rect() == waveform_.rect())) {
    if (!nextWaveform_.allocate(waveform_.rect())) return;
  }
  rasterizer_.toMask(nextWaveform_, nextWaveform_.rect());
  // A still picture (silence, a steady tone) costs no repaint and no presentation.
  if (sameCoverage(nextWaveform_, waveform_)) return;
  std::swap(waveform_, nextWaveform_);
  // The swap exchanged the storage, so the view must be taken again; the old one would show the
  // spare mask that the next call draws into.
  waveformView_ = waveform_.view();
  waveformLayer_->invalidate();
  redraw();
}

}  // namespace soniqa
