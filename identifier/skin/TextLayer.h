// A layer that shows one line of text in a colour, optionally rendered once into an 8-bit cache.
#pragma once

#include <string>

#include "identifier/skin/Layer.h"
#include "identifier/skin/TextRender.h"

namespace soniqa {

class TextLayer : public Layer {
 public:
  TextLayer(LayerList& list, const Rect& rect, std::string text, const GlyphSource* font,
            const TextTransform& transform, float alignWidth, uint32_t colour, uint32_t flags);

  void paint(Bitmap32& surface, const Rect& clip) override;
  // Nothing happens when the text is byte-for-byte the current one.
  void setText(const std::string& text);
  // With the ellipsis flag the whole new rectangle is repainted: the cut point moves with the width.
  void resizeBy(int32_t dw, int32_t dh) override;
  void moveBy(int32_t dx, int32_t dy) override;
  float advanceWidth() const;

  const std::string& text() const { return text_; }
  const TextTransform& transform() const { return transform_; }
  uint32_t colour() const { return colour_; }
  void setColour(uint32_t colour);

 private:
  TextSpec spec() const;
  void renderCache();
  bool cached() const { return flags_ & textflags::kCached; }

  std::string text_;
  const GlyphSource* font_;
  TextTransform transform_;
  float alignWidth_;
  uint32_t colour_;
  uint32_t flags_;
  Mask8 cache_;
};

}  // namespace soniqa
