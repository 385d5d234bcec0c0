// Compositing formulas, buffer shapes and the embedded images.
#include <gtest/gtest.h>

#include "identifier/skin/Pixels.h"
#include "identifier/skin/SkinImages.h"

namespace soniqa {
namespace {

// Packs four values of 0 to 255 into one pixel, alpha in the top byte; a larger value would spill
// into the byte above it.
uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// Each byte of the result is src + dst * (255 - source alpha) / 255. White under (128, 64, 64, 64)
// gives 255 * 127 / 255 + 64 = 191. In the last row, source alpha 51 keeps 204/255 of the
// destination, so the alpha becomes 80 + 51 = 131 and red 80 + 40 = 120.
TEST(Compositing, OverFollowsThePremultipliedFormula) {
  struct Case {
    uint32_t dst, src, expected;
  } cases[] = {
      {argb(255, 255, 255, 255), argb(255, 1, 2, 3), argb(255, 1, 2, 3)},         // opaque source wins
      {argb(200, 10, 20, 30), argb(0, 0, 0, 0), argb(200, 10, 20, 30)},          // transparent keeps dst
      {argb(255, 255, 255, 255), argb(128, 64, 64, 64), argb(255, 191, 191, 191)},
      {argb(0, 0, 0, 0), argb(128, 64, 0, 128), argb(128, 64, 0, 128)},
      {argb(100, 100, 50, 0), argb(51, 40, 20, 10), argb(131, 120, 60, 10)},
  };
  for (const Case& c : cases) EXPECT_EQ(over(c.dst, c.src), c.expected) << std::hex << c.dst << " " << c.src;
}

TEST(Compositing, TintScalesColourBytesAndUsesCoverageAsAlpha) {
  EXPECT_EQ(tint(255, 0xFF5D38C7), 0xFF5D38C7u);
  EXPECT_EQ(tint(0, 0xFF5D38C7), 0u);
  // Products are cut off, not rounded: 0xC7 is 199, and 199 * 128 / 255 = 99.9 gives 99.
  EXPECT_EQ(tint(128, 0xFF5D38C7), argb(128, 46, 28, 99));
}

TEST(Compositing, OverWithOpacityHasNoShortcuts) {
  // a fully opaque source at opacity 255 still goes through the formula
  EXPECT_EQ(overWithOpacity(argb(255, 0, 0, 0), argb(255, 255, 255, 255), 255), argb(255, 255, 255, 255));
  // Over an empty pixel only the source's share remains: 255 * 63 / 255 = 63 in every byte, alpha
  // included, so the result stays premultiplied.
  EXPECT_EQ(overWithOpacity(0, argb(255, 255, 255, 255), 63), argb(63, 63, 63, 63));
  // A transparent source takes nothing away from the destination, whatever the opacity.
  EXPECT_EQ(overWithOpacity(argb(255, 100, 100, 100), 0, 200), argb(255, 100, 100, 100));
  // e = 127 * 128 / 255 = 63: colour 127 * 64 / 255 + 192 * 255 / 255 = 31 + 192
  EXPECT_EQ(overWithOpacity(argb(255, 255, 255, 255), argb(128, 64, 64, 64), 127), argb(255, 223, 223, 223));
}

TEST(Buffers, StridesAreRoundedToEightBytes) {
  // Strides count bytes: 24 pixels of four bytes make 96, already a multiple of 8, while a single
  // pixel's 4 bytes grow to 8.
  EXPECT_EQ(Bitmap32::strideFor(24), 96);
  EXPECT_EQ(Mask8::strideFor(127), 128);
  EXPECT_EQ(Mask8::strideFor(8), 8);
  EXPECT_EQ(Bitmap32::strideFor(1), 8);
  Mask8 m;
  // The width is 137 - 10 = 127, so the stride follows from the size of the rectangle and not from
  // its right edge.
  ASSERT_TRUE(m.allocate({10, 5, 137, 45}));
  EXPECT_EQ(m.stride(), 128);
  // An empty rectangle is refused, and the storage of the earlier successful call is given up as
  // well.
  EXPECT_FALSE(m.allocate({5, 5, 5, 10}));
  EXPECT_FALSE(m.hasStorage());
  m.fill({0, 0, 10, 10}, 7);  // without storage nothing happens
}

TEST(Buffers, OperationsClipToDestinationClipAndSource) {
  Bitmap32 dst;
  ASSERT_TRUE(dst.allocate({0, 0, 4, 4}));
  dst.fill(dst.rect(), 0);
  Mask8 src;
  ASSERT_TRUE(src.allocate({0, 0, 3, 3}));
  src.fill(src.rect(), 255);
  // source moved by (2, 2) covers (2..5, 2..5); the destination ends at 4, the clip at x = 3
  tintCopy(dst, {0, 0, 3, 4}, src.view(), 2, 2, 0xFFFFFFFF, 255);
  // What remains of the moved source is column 2 in rows 2 and 3. Every other pixel must still
  // hold the zero from the fill.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dst.row32(y)[x], (x == 2 && y >= 2) ? 0xFFFFFFFFu : 0u) << x << "," << y;
}

TEST(Buffers, GlyphTintedWhiteAtOpacity63) {
  const ImageView glyph = viewOf(skinimages::closeGlyph);
  Bitmap32 out;
  ASSERT_TRUE(out.allocate(glyph.rect));
  // A recognisable value, so that pixels written by tintCopy can be told from pixels it left
  // alone.
  out.fill(out.rect(), 0x12345678);
  tintCopy(out, out.rect(), glyph, 0, 0, 0xFFFFFFFF, 63);
  EXPECT_EQ(out.row32(1)[0], argb(63, 63, 63, 63));  // frame, coverage 255
  // 16 * 63 / 255 = 3.95, cut off to 3.
  EXPECT_EQ(out.row32(1)[1], argb(3, 3, 3, 3));      // interior, coverage 16
  // tintCopy replaces pixels instead of blending: coverage 0 writes 0 over the earlier fill.
  EXPECT_EQ(out.row32(0)[0], 0u);                    // corner, coverage 0
  // opacity 0 leaves the destination alone
  Bitmap32 untouched;
  ASSERT_TRUE(untouched.allocate(glyph.rect));
  untouched.fill(untouched.rect(), 0x12345678);
  tintCopy(untouched, untouched.rect(), glyph, 0, 0, 0xFFFFFFFF, 0);
  // Opacity 0 is the exception to replacing: nothing is written at all, not even zeros.
  EXPECT_EQ(untouched.row32(3)[3], 0x12345678u);
}

TEST(Tiling, WrapsBothSidesOfTheSourceRectangle) {
  struct Case {
    // The remainder operator alone would keep the sign, giving -1 for -1 % 4; the wrapped position
    // has to be 3.
    int u, expected;
  } cases[] = {{0, 0}, {3, 3}, {4, 0}, {9, 1}, {-1, 3}, {-3, 1}, {-4, 0}, {-8, 0}};
  for (const Case& c : cases) EXPECT_EQ(wrapInto(c.u, 0, 4), c.expected) << c.u;
  // With a single column, every position must end up on that column, here one coming from the left
  // of it.
  EXPECT_EQ(wrapInto(23, 24, 25), 24);  // a one-column source
}

TEST(Tiling, ColumnRepeatedAlongARow) {
  Bitmap32 src;
  ASSERT_TRUE(src.allocate({0, 0, 3, 1}));
  // Three different values, so each copied pixel tells which source column it came from.
  src.row32(0)[0] = 0xFF000001, src.row32(0)[1] = 0xFF000002, src.row32(0)[2] = 0xFF000003;
  Bitmap32 dst;
  ASSERT_TRUE(dst.allocate({0, 0, 8, 2}));
  ImageView column0 = src.view();
  // Narrows the view only; stride and pixels stay those of the whole bitmap.
  column0.rect.x1 = 1;  // only column 0
  copyTiled(dst, {2, 0, 8, 2}, column0, {0, 0, 2, 0});
  // Row 1 is checked although the source has a single row, so the repetition works downwards as
  // well.
  for (int x = 2; x < 8; ++x) EXPECT_EQ(dst.row32(1)[x], 0xFF000001u);
  copyTiled(dst, dst.rect(), src.view(), {1, 0, 0, 0});  // phase 1 starts at column 1
  // Starting at column 1 the order is 1, 2, 0, so the third pixel is back at column 0.
  EXPECT_EQ(dst.row32(0)[0], 0xFF000002u);
  EXPECT_EQ(dst.row32(0)[2], 0xFF000001u);
}

// --- the embedded images ---

struct ImageCase {
  const char* name;
  const uint8_t* stored;
  int width, height;
  // True for one byte of coverage per pixel, false for four-byte colour pixels.
  bool mask;
};

const ImageCase kImages[] = {
    {"leftCapShape", skinimages::leftCapShape, 24, 66, true},
    {"rightCapShape", skinimages::rightCapShape, 24, 66, true},
    {"leftCapShading", skinimages::leftCapShading, 24, 66, false},
    {"rightCapShading", skinimages::rightCapShading, 24, 66, false},
    {"closeGlyph", skinimages::closeGlyph, 8, 8, true},
    {"adjustGlyph", skinimages::adjustGlyph, 8, 8, true},
    {"minimizeGlyph", skinimages::minimizeGlyph, 8, 8, true},
    {"identifyNormal", skinimages::identifyNormal, 24, 24, false},
    {"identifyPressed", skinimages::identifyPressed, 24, 24, false},
    {"identifyDisabled", skinimages::identifyDisabled, 24, 24, false},
    {"stopNormal", skinimages::stopNormal, 24, 24, false},
    {"stopPressed", skinimages::stopPressed, 24, 24, false},
    {"stopDisabled", skinimages::stopDisabled, 24, 24, false},
    {"linkLight", skinimages::linkLight, 12, 12, false},
    {"linkDark", skinimages::linkDark, 12, 12, false},
    {"resizeGrip", skinimages::resizeGrip, 16, 16, false},
};

TEST(SkinImages, StoredHeadersAndPremultipliedGreyPixels) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.name);
    const ImageView v = viewOf(c.stored);
    EXPECT_EQ(v.rect, (Rect{0, 0, c.width, c.height}));
    // Rows are stored without padding; the widths in the table already give multiples of 8 bytes.
    EXPECT_EQ(v.stride, c.mask ? c.width : 4 * c.width);
    // The combined value is zero only if all four bytes are.
    EXPECT_EQ(c.stored[12] | c.stored[13] | c.stored[14] | c.stored[15], 0);
    if (c.mask) continue;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const uint32_t p = v.pixelAt(x, y);
        const uint32_t a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        // No colour byte may exceed alpha. Otherwise blending could pass 255: with alpha 128 the
        // destination keeps up to 127, which leaves room for exactly 128.
        ASSERT_TRUE(r == g && g == b && b <= a) << x << "," << y << " " << std::hex << p;
      }
  }
}

TEST(SkinImages, GlyphMasksAreTheGivenTables) {
  // The top and bottom rows shared by the three glyphs, with empty corners that make the frame
  // look rounded.
  const uint8_t frame[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  for (const uint8_t* g : {skinimages::closeGlyph, skinimages::adjustGlyph, skinimages::minimizeGlyph}) {
    const ImageView v = viewOf(g);
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(v.maskAt(x, 0), frame[x]);
      EXPECT_EQ(v.maskAt(x, 7), frame[x]);
    }
  }
  const ImageView close = viewOf(skinimages::closeGlyph);
  // Two points on the cross's diagonal at full coverage; the next check takes the faint interior
  // beside it.
  EXPECT_EQ(close.maskAt(2, 2), 0xff);
  EXPECT_EQ(close.maskAt(3, 3), 0xff);
  EXPECT_EQ(close.maskAt(1, 3), 0x10);
  const ImageView adjust = viewOf(skinimages::adjustGlyph);
  // Full coverage across the whole row directly below the top frame row, so the upper edge is two
  // pixels thick here.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(adjust.maskAt(x, 1), 0xff);
  const ImageView minimize = viewOf(skinimages::minimizeGlyph);
  EXPECT_EQ(minimize.maskAt(1, 5), 0x10);
  // The bar spans columns 2 to 5; column 1 beside it still has the faint interior coverage.
  for (int x = 2; x < 6; ++x) EXPECT_EQ(minimize.maskAt(x, 5), 0xff);
}

TEST(SkinImages, CapShapesFollowTheBarOutline) {
  const ImageView left = viewOf(skinimages::leftCapShape);
  const ImageView right = viewOf(skinimages::rightCapShape);
  // Finds the left outline in a row as the first pixel at least half covered, or -1 if there is
  // none. The threshold gives the anti-aliased edge one definite column.
  const auto firstAtHalf = [&](int y) {
    for (int x = 0; x < 24; ++x)
      if (left.maskAt(x, y) >= 128) return x;
    return -1;
  };
  // The mirror search for the right cap: it scans the whole row, and the last hit stays.
  const auto lastAtHalf = [&](int y) {
    int last = -1;
    for (int x = 0; x < 24; ++x)
      if (right.maskAt(x, y) >= 128) last = x;
    return last;
  };
  // Three rows at the top and three at the bottom are outside the bar, which fills rows 3 to 62 of
  // the 66.
  for (int y : {0, 1, 2, 63, 64, 65}) {
    EXPECT_EQ(firstAtHalf(y), -1) << y;
    EXPECT_EQ(lastAtHalf(y), -1) << y;
  }
  EXPECT_EQ(firstAtHalf(3), 19);
  EXPECT_EQ(firstAtHalf(62), 19);
  // The left cap bulges outwards, from column 19 in its outer rows to column 3 in the middle.
  for (int y = 27; y <= 38; ++y) EXPECT_EQ(firstAtHalf(y), 3) << y;
  for (int y = 3; y <= 62; ++y) EXPECT_EQ(left.maskAt(23, y), 255) << y;  // opaque to the right edge
  // The right edge stays straight for most of the height and draws in to column 12 only towards
  // the outer rows.
  for (int y = 11; y <= 54; ++y) EXPECT_EQ(lastAtHalf(y), 20) << y;
  EXPECT_EQ(lastAtHalf(3), 12);
  EXPECT_EQ(lastAtHalf(62), 12);
  // anti-aliased: some edge pixels are neither empty nor full
  int partial = 0;
  for (int y = 3; y <= 62; ++y)
    for (int x = 0; x < 24; ++x) partial += left.maskAt(x, y) > 0 && left.maskAt(x, y) < 255;
  EXPECT_GT(partial, 20);
}

TEST(SkinImages, ButtonsHaveTransparentCornersAndAnOpaqueDisc) {
  for (const uint8_t* stored : {skinimages::identifyNormal, skinimages::identifyPressed, skinimages::identifyDisabled,
                                skinimages::stopNormal, skinimages::stopPressed, skinimages::stopDisabled}) {
    const ImageView v = viewOf(stored);
    EXPECT_EQ(v.pixelAt(0, 0) >> 24, 0u);
    EXPECT_EQ(v.pixelAt(23, 23) >> 24, 0u);
    // A point near the top of the disc, away from the symbol in its middle.
    EXPECT_EQ(v.pixelAt(12, 4) >> 24, 255u);
  }
  // magnifier and cross tones
  EXPECT_NEAR(int(viewOf(skinimages::identifyNormal).pixelAt(7, 10) & 255), 113, 4);
  // The pixels are grey, so the blue byte stands for all three channels. The disabled symbol is
  // lighter than the normal one, and the tolerance of 4 allows for small differences in the
  // drawing.
  EXPECT_NEAR(int(viewOf(skinimages::identifyDisabled).pixelAt(7, 10) & 255), 184, 4);
  EXPECT_NEAR(int(viewOf(skinimages::stopNormal).pixelAt(12, 12) & 255), 87, 4);
  EXPECT_NEAR(int(viewOf(skinimages::stopDisabled).pixelAt(12, 12) & 255), 171, 4);
  const ImageView grip = viewOf(skinimages::resizeGrip);
  int visible = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // No grip pixel is fully opaque, so whatever lies below shows through everywhere; the count
      // afterwards makes sure the image is not simply empty.
      EXPECT_LT(grip.pixelAt(x, y) >> 24, 255u);
      visible += (grip.pixelAt(x, y) >> 24) > 0;
    }
  EXPECT_GT(visible, 10);
  // a pressed button differs from the normal one only around the disc
  EXPECT_NE(viewOf(skinimages::identifyNormal).pixelAt(12, 1), viewOf(skinimages::identifyPressed).pixelAt(12, 1));
  EXPECT_EQ(viewOf(skinimages::identifyNormal).pixelAt(12, 12), viewOf(skinimages::identifyPressed).pixelAt(12, 12));
}

TEST(SkinImages, ComposedCapIsSkinColouredUnderTheShading) {
  Bitmap32 cap;
  ASSERT_TRUE(cap.allocate({0, 0, 24, 66}));
  // The tinted shape has to come first: it replaces every pixel of the new bitmap, which needs no
  // fill for that reason, and would wipe out shading drawn before it.
  tintCopy(cap, cap.rect(), viewOf(skinimages::leftCapShape), 0, 0, 0xFF5D38C7, 255);
  over(cap, cap.rect(), viewOf(skinimages::leftCapShading), 0, 0);
  EXPECT_EQ(cap.row32(0)[23], 0u);  // above the bar
  const uint32_t body = cap.row32(30)[20];
  EXPECT_EQ(body >> 24, 255u);
  // The skin colour has blue 199 and red 93. Grey shading scales both by the same factor and adds
  // the same amount, so their order cannot change.
  EXPECT_GT(body & 255, (body >> 16) & 255);  // still more blue than red
}

}  // namespace
}  // namespace soniqa
