// libFuzzer target: any bytes as a font file. A font that loads is then asked for mappings,
// advances and outlines and has a text drawn with it, so damaged tables reach every reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "identifier/skin/Font.h"
#include "identifier/skin/TextRender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace soniqa;
  std::unique_ptr<Font> font = Font::parse(std::vector<uint8_t>(data, data + size));
  if (!font) return 0;
  for (uint32_t code : {0u, 32u, 65u, 0xC5u, 0xE9u, 0x2026u, 0xFFFFu, 0x10000u}) {
    font->byteGlyph(code);
    font->advance(font->glyph(code));
  }
  const uint32_t glyphs = std::min<uint32_t>(font->glyphCount(), 64);
  for (uint32_t g = 0; g < glyphs; ++g) {
    GlyphPath path;
    float scale = 0;
    if (font->outline(g, path, scale) == 0) path.bounds();
  }
  FontList list;
  list.add(std::move(font));
  Mask8 mask;
  const Rect box{0, 0, 64, 24};
  if (mask.allocate(box)) {
    const TextSpec spec{"A\xC3\xA5 \xE2\x80\xA6Wg", &list, TextTransform::scaled(14, 1, 18), 0, textflags::kEllipsis, box};
    drawText(spec, mask, box);
  }
  return 0;
}
