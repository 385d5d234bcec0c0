/*
 * Paints one line of text, either rasterised afresh or through a stored coverage mask. The mask
 * holds shape without colour, in surface coordinates, so a new text, size or position renders it
 * again, while a new colour only invalidates.
 */
#include "identifier/skin/TextLayer.h"

namespace soniqa {

TextLayer::TextLayer(LayerList& list, const Rect& rect, std::string text, const GlyphSource* font,
                     const TextTransform& transform, float alignWidth, uint32_t colour, uint32_t flags)
    : Layer(list, rect),
      text_(std::move(text)),
      font_(font),
      transform_(transform),
      alignWidth_(alignWidth),
      colour_(colour),
      flags_(flags) {
  if (cached()) renderCache();
}

// The result views text_ without copying it, so use it before the text changes.
TextSpec TextLayer::spec() const { return {text_, font_, transform_, alignWidth_, flags_, rect_}; }

void TextLayer::renderCache() {
  if (!cache_.allocate(rect_)) return;
  // drawText writes nothing when there is no font, so the mask must start at zero coverage.
  cache_.fill(rect_, 0);
  drawText(spec(), cache_, rect_);
}

void TextLayer::paint(Bitmap32& surface, const Rect& clip) {
  const Rect area = paintArea(surface, clip);
  if (area.isEmpty()) return;
  if (cached()) {
    tintOverOpaque(surface, area, cache_.view(), 0, 0, colour_);
  } else {
    drawText(spec(), surface, area, colour_);
  }
}

void TextLayer::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  if (cached()) renderCache();
  invalidate();
}

void TextLayer::setColour(uint32_t colour) {
  if (colour == colour_) return;
  colour_ = colour;
  invalidate();
}

void TextLayer::resizeBy(int32_t dw, int32_t dh) {
  Layer::resizeBy(dw, dh);  // the strip that appeared or vanished
  if (flags_ & textflags::kEllipsis) invalidate();
  if (cached()) renderCache();
}

void TextLayer::moveBy(int32_t dx, int32_t dy) {
  // The pen origin is absolute, not relative to the layer, so it must move along with the
  // rectangle.
  transform_.tx += float(dx);
  transform_.ty += float(dy);
  Layer::moveBy(dx, dy);
  if (cached()) renderCache();
}

float TextLayer::advanceWidth() const { return font_ ? soniqa::advanceWidth(text_, *font_, transform_) : 0.0f; }

}  // namespace soniqa
