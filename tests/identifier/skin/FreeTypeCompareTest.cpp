// Our rasterised text of a real font against FreeType's rendering of the same text (unhinted, same
// pen positions): the coverage may differ by the sampling, not by the shapes.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "identifier/skin/Font.h"
#include "identifier/skin/TextRender.h"
#include "identifier/skin/Utf8Text.h"

namespace soniqa {
namespace {

struct Comparison {
  double meanDifference;  // per pixel, over the pixels either renderer touched
  double inkRatio;        // our total coverage / FreeType's
};

// Loads one font file into both renderers, so a difference in the output cannot come from
// different fonts. If an assertion in SetUp fails, the test body is skipped but TearDown still
// runs, which is why the handles start as nullptr and are checked there.
class FreeTypeCompare : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("SYSTEMROOT");
    path_ = fontPathFor("Arial");
    font_ = loadFontFile(path_);
    ASSERT_TRUE(font_) << "no font for Arial";
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
    ASSERT_EQ(FT_New_Face(library_, path_.c_str(), 0, &face_), 0);
  }
  void TearDown() override {
    // The face goes first, because FT_Done_FreeType also destroys the faces that still belong to
    // the library.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }

  // FreeType's coverage of the text at `size` pixels per em with the pen starting at (ox, oy).
  Mask8 freetype(std::string_view text, float size, float ox, float oy, const Rect& box) {
    Mask8 m;
    EXPECT_TRUE(m.allocate(box));
    // Glyphs are added onto the mask below, so it has to start at zero.
    m.fill(box, 0);
    // Sizes are in 1/64 point, and at 72 dpi a point equals a pixel: size 14 becomes 896.
    FT_Set_Char_Size(face_, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72);
    float penX = ox;
    for (uint32_t code : composedCharacters(text)) {
      // Only the fraction of the pen position goes into the transform; the whole pixels are added
      // to the bitmap's position below. For penX 40.3 the fraction is 0.3 * 64, rounded to 19. The
      // y part is negated because FreeType's y axis points up and the mask's points down.
      FT_Vector delta{FT_Pos(std::lround((penX - std::floor(penX)) * 64)), FT_Pos(std::lround((oy - std::floor(oy)) * -64))};
      // Applied when a glyph is loaded, so it must be set before FT_Load_Char.
      FT_Set_Transform(face_, nullptr, &delta);
      if (FT_Load_Char(face_, code, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0) continue;
      const FT_Bitmap& bmp = face_->glyph->bitmap;
      const int left = int(std::floor(penX)) + face_->glyph->bitmap_left;
      // bitmap_top counts upwards from the baseline to the top row, hence the subtraction.
      const int top = int(std::floor(oy)) - face_->glyph->bitmap_top;
      for (unsigned row = 0; row < bmp.rows; ++row)
        for (unsigned col = 0; col < bmp.width; ++col) {
          const int x = left + int(col), y = top + int(row);
          if (!box.contains(x, y)) continue;
          uint8_t& d = m.row8(y)[x - box.x0];
          // Neighbouring glyphs can touch the same pixel; their coverages add up and stop at 255
          // instead of wrapping around.
          d = uint8_t(std::min(255, d + bmp.buffer[row * unsigned(bmp.pitch) + col]));
        }
      // The unhinted advance in 16.16 fixed point. Keeping its fraction in penX prevents rounding
      // errors from adding up along the line.
      penX += float(face_->glyph->linearHoriAdvance) / 65536.0f;
    }
    return m;
  }

  Mask8 ours(std::string_view text, float size, float ox, float oy, const Rect& box) {
    Mask8 m;
    EXPECT_TRUE(m.allocate(box));
    m.fill(box, 0);
    drawText({text, font_.get(), TextTransform::scaled(size, ox, oy), 0, 0, box}, m, box);
    return m;
  }

  // Walks over a's rectangle and reads b at the same coordinates, so b has to cover at least that
  // area. Both masks are made with the same box here.
  static Comparison compare(Mask8& a, Mask8& b) {
    double diff = 0, inkA = 0, inkB = 0;
    int touched = 0;
    for (int y = a.rect().y0; y < a.rect().y1; ++y)
      for (int x = a.rect().x0; x < a.rect().x1; ++x) {
        const int va = a.row8(y)[x - a.rect().x0], vb = b.row8(y)[x - b.rect().x0];
        // Pixels empty in both masks are left out, or the large blank part of the box would pull
        // the mean towards zero.
        if (va == 0 && vb == 0) continue;
        ++touched;
        diff += std::abs(va - vb);
        inkA += va, inkB += vb;
      }
    // Without any ink from FreeType the ratio is 0, so two blank masks fail the ratio check
    // although their mean difference is 0.
    return {touched ? diff / touched : 0, inkB > 0 ? inkA / inkB : 0};
  }

  std::string path_;
  std::unique_ptr<Font> font_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

TEST_F(FreeTypeCompare, StatusLinesMatchWithinSamplingDifferences) {
  struct Case {
    const char* text;
    float size, ox, oy;
  } cases[] = {
      {"Soniqa ready", 14, 40, 28},
      {"Click to identify song", 12, 40, 43},
      {"Looking up server \xE2\x80\xA6 \xC3\x85ngstr\xC3\xB6m", 10, 40.3f, 56},
      {"Wg@%&", 30, 3, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Rect box{0, 0, 400, 66};
    Mask8 mine = ours(c.text, c.size, c.ox, c.oy, box);
    Mask8 theirs = freetype(c.text, c.size, c.ox, c.oy, box);
    const Comparison cmp = compare(mine, theirs);
    std::printf("%-40s mean difference %.2f, ink ratio %.3f\n", c.text, cmp.meanDifference, cmp.inkRatio);
    // Out of 255 levels, so just under 5 percent on average.
    EXPECT_LT(cmp.meanDifference, 12.0);
    // Catches text that is consistently too heavy or too light, which small differences per pixel
    // could hide.
    EXPECT_NEAR(cmp.inkRatio, 1.0, 0.05);
  }
}

}  // namespace
}  // namespace soniqa
