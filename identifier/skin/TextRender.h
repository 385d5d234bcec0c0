// Text layout and drawing: UTF-8 text through a font list, placed by the glyph advances under a
// 2 x 3 transform, cut with an ellipsis when it does not fit, rasterised in one pass.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "identifier/skin/Font.h"
#include "identifier/skin/Pixels.h"

namespace soniqa {

// (x, y) -> (a x + c y + tx, b x + d y + ty); (tx, ty) is the pen origin.
struct TextTransform {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static TextTransform scaled(float size, float originX, float originY) { return {size, 0, 0, size, originX, originY}; }
};

namespace textflags {
constexpr uint32_t kAlignMask = 0x3;  // 0 left, 1 right, 2 centred within the alignment width
constexpr uint32_t kAlignRight = 1;
constexpr uint32_t kAlignCentre = 2;
constexpr uint32_t kEllipsis = 0x4;
constexpr uint32_t kCached = 0x100;
}  // namespace textflags

constexpr uint32_t kEllipsisCharacter = 0x2026;

struct TextSpec {
  std::string_view text;
  const GlyphSource* font = nullptr;
  TextTransform transform;
  float alignWidth = 0;  // em units
  uint32_t flags = 0;
  Rect box;  // the layer rectangle
};

// The characters actually drawn: the composed text, cut and ended with U+2026 when the ellipsis
// flag is set and the text does not fit the box.
std::vector<uint32_t> layoutCharacters(const TextSpec& spec);

// Width in pixels of the composed text: the length of the transformed sum of advances.
float advanceWidth(std::string_view text, const GlyphSource& font, const TextTransform& m);

// Draws into a mask (replacing the coverage of clip ∩ box) or over a bitmap in the colour.
void drawText(const TextSpec& spec, Mask8& target, const Rect& clip);
void drawText(const TextSpec& spec, Bitmap32& target, const Rect& clip, uint32_t colour);

// Forgets the outlines and placed glyphs kept between drawings (they are bounded and never stale;
// this is for measuring a first drawing).
void clearGlyphCache();

}  // namespace soniqa
