// The TrueType reader, the path rasteriser and text layout, on built fonts and on a real one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "TestFont.h"
#include "identifier/skin/Font.h"
#include "identifier/skin/PathRasterizer.h"
#include "identifier/skin/TextRender.h"
#include "identifier/skin/Utf8Text.h"

namespace soniqa {
namespace {

std::unique_ptr<Font> sampleFont(testfont::FontSpec spec = testfont::sampleFont()) {
  return Font::parse(testfont::build(spec));
}

// --- the file reader ---

TEST(Font, ReadsMetricsMappingsAndAdvances) {
  for (bool rangeOffsets : {false, true}) {
    SCOPED_TRACE(rangeOffsets ? "glyph id array" : "deltas");
    testfont::FontSpec spec = testfont::sampleFont();
    spec.rangeOffsets = rangeOffsets;
    auto font = sampleFont(spec);
    ASSERT_TRUE(font);
    EXPECT_FLOAT_EQ(font->lowestY(), -0.2f);
    EXPECT_FLOAT_EQ(font->highestY(), 0.8f);
    EXPECT_EQ(font->glyph('A'), 1u);
    EXPECT_EQ(font->glyph(0x2026), 6u);
    EXPECT_EQ(font->glyph('B'), 0u);
    EXPECT_EQ(font->glyph(0x1F600), 0u);
    EXPECT_EQ(font->byteGlyph('A'), 1u);
    EXPECT_EQ(font->byteGlyph(0x2026), 0u);
    EXPECT_FLOAT_EQ(font->advance(4), 0.25f);
    EXPECT_FLOAT_EQ(font->advance(5000), 0.5f);  // past the metrics: the last record
  }
}

TEST(Font, ByteTableFromFormat6WhenFormat0IsMissing) {
  testfont::FontSpec spec = testfont::sampleFont();
  spec.byteTable = testfont::ByteTable::Format6;
  auto font = sampleFont(spec);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->byteGlyph('A'), 1u);
  EXPECT_EQ(font->byteGlyph(0xC5), 0u);  // beyond the trimmed range
  spec.byteTable = testfont::ByteTable::None;
  EXPECT_FALSE(sampleFont(spec)) << "a font with format 4 but no byte table is rejected";
}

TEST(Font, DamagedFilesFailToLoad) {
  const std::vector<uint8_t> good = testfont::build(testfont::sampleFont());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12)});
  cases.push_back({"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))});
  auto many = good;
  many[4] = 0, many[5] = 51;
  cases.push_back({"51 tables", many});
  auto noHead = good;
  for (size_t i = 12; i + 16 <= 12 + 16 * 6; i += 16)
    if (std::string(noHead.begin() + long(i), noHead.begin() + long(i) + 4) == "head") noHead[i] = 'x';
  cases.push_back({"head missing", noHead});
  testfont::FontSpec zeroEm = testfont::sampleFont();
  zeroEm.unitsPerEm = 0;
  cases.push_back({"unitsPerEm 0", testfont::build(zeroEm)});
  auto farTable = good;
  farTable[12 + 8] = 0x7F;  // first table's offset far beyond the file
  cases.push_back({"table beyond the file", farTable});
  for (const Case& c : cases) EXPECT_FALSE(Font::parse(c.bytes)) << c.name;
}

TEST(Font, CompositeDepthIsLimited) {
  testfont::FontSpec spec = testfont::sampleFont();
  spec.glyphs[3].components = {{3, 0, 0}};  // 'Å' made of itself
  auto font = sampleFont(spec);
  ASSERT_TRUE(font);
  GlyphPath path;
  float scale = 0;
  EXPECT_EQ(font->outline(3, path, scale), -1);
  EXPECT_TRUE(path.isEmpty());
  spec.glyphs[3].components = {{1, 0, 0}, {200, 0, 0}};  // a component that does not exist
  EXPECT_EQ(sampleFont(spec)->outline(3, path, scale), -1);
}

TEST(Font, OutlinesFollowTheOnAndOffCurveRules) {
  auto font = sampleFont();
  GlyphPath path;
  float scale = 0;
  ASSERT_EQ(font->outline(5, path, scale), 0);
  EXPECT_FLOAT_EQ(scale, 0.001f);
  using Op = GlyphPath::Op;
  const auto& c = path.commands();
  // first (250,0) and last (400,100) are off the curve: start at their midpoint, use both
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].op, Op::MoveTo);
  EXPECT_FLOAT_EQ(c[0].x, 325);
  EXPECT_FLOAT_EQ(c[0].y, 50);
  EXPECT_EQ(c[1].op, Op::QuadTo);  // control (250,0), end (0,250)
  EXPECT_FLOAT_EQ(c[1].cx, 250);
  EXPECT_FLOAT_EQ(c[1].x, 0);
  EXPECT_EQ(c[2].op, Op::QuadTo);  // control (250,500), end (500,250)
  EXPECT_EQ(c[3].op, Op::CurveClose);  // control (400,100) back to the start
  EXPECT_FLOAT_EQ(c[3].x, 400);
  EXPECT_FLOAT_EQ(c[3].y, 100);

  GlyphPath space;
  EXPECT_EQ(font->outline(4, space, scale), 0);
  EXPECT_TRUE(space.isEmpty()) << "an empty glyph has no outline and does not borrow the next glyph's";
}

TEST(FontList, FallsBackAndTagsGlyphsWithTheFontIndex) {
  testfont::FontSpec second = testfont::sampleFont();
  second.cmap = {{'Z', 2}};
  second.yMin = -300, second.yMax = 900;
  FontList list;
  list.add(sampleFont());
  list.add(sampleFont(second));
  EXPECT_EQ(list.glyph('A'), 1u);
  EXPECT_EQ(list.glyph('Z'), (1u << 24) | 2u);
  EXPECT_EQ(list.glyph('Q'), 0u);
  EXPECT_FLOAT_EQ(list.lowestY(), -0.3f);
  EXPECT_FLOAT_EQ(list.highestY(), 0.9f);
  GlyphPath path;
  float scale = 0;
  EXPECT_EQ(list.outline((1u << 24) | 2u, path, scale), 0);
  EXPECT_EQ(list.outline(7u << 24, path, scale), -1);  // no font 7
}

// --- UTF-8 and composition ---

TEST(Utf8, DecodesTheLeadByteWayAndStopsAtACutSequence) {
  EXPECT_EQ(decodeUtf8("A\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"),
            (std::vector<uint32_t>{'A', 0xE9, 0x2026, 0x1F600}));
  EXPECT_EQ(decodeUtf8("a\xE2\x80"), (std::vector<uint32_t>{'a', 0}));
  EXPECT_EQ(decodeUtf8("\x80z"), (std::vector<uint32_t>{0, 'z'}));  // a stray continuation byte
}

TEST(Utf8, ComposesPairsRepeatedly) {
  EXPECT_EQ(composedCharacters("e\xCC\x81"), (std::vector<uint32_t>{0xE9}));
  // U+1EA0 (A with dot below) + U+0302 → U+1EAC; A + U+0323 + U+0302 composes twice
  EXPECT_EQ(composedCharacters("A\xCC\xA3\xCC\x82"), (std::vector<uint32_t>{0x1EAC}));
  EXPECT_EQ(composedCharacters("x\xCC\x81"), (std::vector<uint32_t>{'x', 0x301}));
  EXPECT_EQ(composePair(0x3C, 0x338), 0x226Eu);
  EXPECT_EQ(composePair(0x1F600, 0x301), 0u);
  EXPECT_GE(kCompositionPairCount, 989u);
}

// --- the rasteriser ---

int32_t fx(double v) { return int32_t(v * 65536); }

std::vector<uint8_t> rasterRect(double x0, double y0, double x1, double y1, const Rect& clip) {
  PathRasterizer r;
  EXPECT_TRUE(r.begin(clip));
  r.moveTo(fx(x0), fx(y0));
  r.lineTo(fx(x0), fx(y1));
  r.lineTo(fx(x1), fx(y1));
  r.lineTo(fx(x1), fx(y0));
  r.closeContour();
  Mask8 m;
  EXPECT_TRUE(m.allocate(clip));
  m.fill(clip, 0xAA);
  r.toMask(m, clip);
  std::vector<uint8_t> out;
  for (int y = clip.y0; y < clip.y1; ++y)
    for (int x = clip.x0; x < clip.x1; ++x) out.push_back(m.row8(y)[x - clip.x0]);
  return out;
}

TEST(PathRasterizer, HalfPixelHorizontalEdgeGivesHalfCoverage) {
  // rows 1..2.5: row 2 is cut by the bottom edge at half its height
  const Rect clip{0, 0, 6, 4};
  const std::vector<uint8_t> m = rasterRect(1, 1, 5, 2.5, clip);
  for (int x = 0; x < 6; ++x) {
    const bool inside = x >= 1 && x < 5;
    EXPECT_EQ(m[size_t(0 * 6 + x)], 0) << x;
    EXPECT_EQ(m[size_t(1 * 6 + x)] != 0, inside) << x;
    EXPECT_EQ(m[size_t(2 * 6 + x)], inside ? 128 : 0) << x;
    EXPECT_EQ(m[size_t(3 * 6 + x)], 0) << x;
  }
}

TEST(PathRasterizer, EvenOddFillAndOutsideParts) {
  // a frame: outer square and an inner one in the same direction; even-odd leaves the hole empty
  PathRasterizer r;
  ASSERT_TRUE(r.begin({0, 0, 10, 10}));
  for (auto [a, b] : {std::pair{0.0, 10.0}, std::pair{3.0, 7.0}}) {
    r.moveTo(fx(a), fx(a));
    r.lineTo(fx(a), fx(b));
    r.lineTo(fx(b), fx(b));
    r.lineTo(fx(b), fx(a));
    r.closeContour();
  }
  Mask8 m;
  ASSERT_TRUE(m.allocate({0, 0, 10, 10}));
  r.toMask(m, m.rect());
  EXPECT_EQ(m.row8(5)[5], 0);
  EXPECT_EQ(m.row8(5)[1], 255);
  EXPECT_EQ(m.row8(5)[8], 255);

  // a shape reaching left of and beyond the clip still fills the clip's rows
  const std::vector<uint8_t> wide = rasterRect(-20000, 0.5, 20000, 3, {0, 0, 4, 4});
  for (int x = 0; x < 4; ++x) EXPECT_EQ(wide[size_t(1 * 4 + x)], 255) << x;
  for (int x = 0; x < 4; ++x) EXPECT_EQ(wide[size_t(3 * 4 + x)], 0) << x;
}

TEST(PathRasterizer, PoolExhaustionDropsPixelsInsteadOfFailing) {
  PathRasterizer r;
  ASSERT_TRUE(r.begin({0, 0, 2000, 200}));
  // a zig-zag touching far more than 65535 pixels
  r.moveTo(0, 0);
  for (int i = 0; i < 200; ++i) r.lineTo(fx(1999), fx(i + 0.5)), r.lineTo(0, fx(i + 1));
  r.closeContour();
  EXPECT_EQ(r.recordsUsed(), size_t(PathRasterizer::kMaxRecords));
  Mask8 m;
  ASSERT_TRUE(m.allocate({0, 0, 2000, 200}));
  r.toMask(m, m.rect());
}

#if defined(__SSE2__)
// The four-lane conversion places whole glyph outlines at once; it must round exactly like the
// single one: halves away from zero, the limits, infinities and NaN.
TEST(PathRasterizer, FourLaneFixedConversionMatchesTheSingleOne) {
  std::vector<float> values = {0.0f, -0.0f, 0.5f / 65536, -0.5f / 65536, 1.5f / 65536, -1.5f / 65536,
                               2.5f / 65536, -2.5f / 65536, 0.49999997f / 65536, 12.3456f, -12.3456f,
                               127.99999f, -127.99999f, 255.5f, 32766.99f, 32767.0f, -32767.0f, 32767.5f,
                               -40000.0f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN, -NAN,
                               std::numeric_limits<float>::denorm_min(), 1e-30f, -1e-30f};
  // every float bit pattern in a spread over the whole range, and the halves near small values
  for (uint32_t bits = 0; bits < 0xFFFFFFFFu - 40503; bits += 40503) values.push_back(std::bit_cast<float>(bits));
  for (int i = -20000; i <= 20000; ++i) values.push_back((float(i) + 0.5f) / 65536.0f + float(i % 97));
  while (values.size() % 4 != 0) values.push_back(1.0f);
  for (size_t i = 0; i < values.size(); i += 4) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), PathRasterizer::toFixed4(_mm_loadu_ps(&values[i])));
    for (size_t k = 0; k < 4; ++k)
      ASSERT_EQ(lanes[k], PathRasterizer::toFixed(values[i + k])) << values[i + k] << " bits " << std::hex
                                                                    << std::bit_cast<uint32_t>(values[i + k]);
  }
}
#endif

// --- text layout ---

class SampleText : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = sampleFont();
    ASSERT_TRUE(font_);
  }
  // size 20: an advance of 500 units is 10 pixels
  TextSpec spec(std::string_view text, Rect box, uint32_t flags = 0) const {
    return {text, font_.get(), TextTransform::scaled(20, float(box.x0), float(box.y0) + 16), 0, flags, box};
  }
  Mask8 draw(const TextSpec& s) const {
    Mask8 m;
    EXPECT_TRUE(m.allocate(s.box));
    m.fill(s.box, 0);
    drawText(s, m, s.box);
    return m;
  }
  static bool sameMask(Mask8& a, Mask8& b) {
    for (int y = a.rect().y0; y < a.rect().y1; ++y)
      for (int x = a.rect().x0; x < a.rect().x1; ++x)
        if (a.row8(y)[x - a.rect().x0] != b.row8(y)[x - b.rect().x0]) return false;
    return true;
  }
  std::unique_ptr<Font> font_;
};

TEST_F(SampleText, CombiningAccentDrawsThePrecomposedGlyph) {
  Mask8 decomposed = draw(spec("e\xCC\x81", {0, 0, 40, 20}));
  Mask8 precomposed = draw(spec("\xC3\xA9", {0, 0, 40, 20}));
  Mask8 plain = draw(spec("e", {0, 0, 40, 20}));
  EXPECT_TRUE(sameMask(decomposed, precomposed));
  EXPECT_FALSE(sameMask(decomposed, plain));
}

TEST_F(SampleText, EllipsisCutsOnlyWhenTheEndLeavesTheBox) {
  // "AAAA" ends at 40 px: a box whose last column is x = 40 holds it exactly
  const auto layout = [&](int x1) { return layoutCharacters(spec("AAAA", {0, 0, x1, 20}, textflags::kEllipsis)); };
  EXPECT_EQ(layout(41), (std::vector<uint32_t>{'A', 'A', 'A', 'A'}));
  // one pixel less: cut where the text and the ellipsis (10 px) still end inside
  EXPECT_EQ(layout(40), (std::vector<uint32_t>{'A', 'A', kEllipsisCharacter}));
  EXPECT_EQ(layout(25), (std::vector<uint32_t>{'A', kEllipsisCharacter}));
  EXPECT_EQ(layout(15), (std::vector<uint32_t>{'A', 'A', 'A', 'A'})) << "nothing fits: nothing is cut";
  // without the flag nothing is ever cut
  EXPECT_EQ(layoutCharacters(spec("AAAA", {0, 0, 25, 20})).size(), 4u);
}

TEST_F(SampleText, CompositeGlyphDrawsBothParts) {
  Mask8 m = draw(spec("\xC3\x85", {0, 0, 20, 20}));  // Å: A (0..600) + ring moved up by 700
  // pen at y = 16, size 20: the A spans y 4..16, the ring y 0..2 (units 700..800)
  EXPECT_EQ(m.row8(10)[5], 255);  // inside the A
  EXPECT_EQ(m.row8(1)[5], 255);   // inside the ring
  EXPECT_EQ(m.row8(3)[5], 0);     // the gap between them
}

TEST_F(SampleText, SpacesAdvanceWithoutDrawing) {
  Mask8 m = draw(spec(" \tA", {0, 0, 40, 20}));
  for (int x = 0; x < 12; ++x) EXPECT_EQ(m.row8(10)[x], 0) << x;  // 5 + 5 px of white space
  EXPECT_EQ(m.row8(10)[13], 255);
  EXPECT_FLOAT_EQ(advanceWidth(" \tA", *font_, TextTransform::scaled(20, 0, 0)), 20.0f);
  EXPECT_FLOAT_EQ(advanceWidth("AA", *font_, {12, 16, 0, 12, 0, 0}), 20.0f);  // length of (12, 16) * 1
}

TEST_F(SampleText, AlignmentMovesThePen) {
  TextSpec right = spec("A", {0, 0, 40, 20}, textflags::kAlignRight);
  right.alignWidth = 2.0f;  // 40 px: the A (10 px) ends at the right edge
  Mask8 m = draw(right);
  EXPECT_EQ(m.row8(10)[35], 255);
  EXPECT_EQ(m.row8(10)[5], 0);
  TextSpec centre = right;
  centre.flags = textflags::kAlignCentre;
  Mask8 c = draw(centre);
  EXPECT_EQ(c.row8(10)[20], 255);
  EXPECT_EQ(c.row8(10)[35], 0);
}

// --- a real font ---

TEST(SystemFonts, ArialResolvesToAMetricTwinAndLoads) {
  unsetenv("SYSTEMROOT");
  auto font = loadFirstFont({"Arial", "Geneva"});
  ASSERT_TRUE(font) << "fontconfig found no font for Arial";
  EXPECT_NE(font->glyph('A'), 0u);
  EXPECT_NE(font->byteGlyph('A'), 0u);
  EXPECT_NE(font->glyph(0x2026), 0u);
  // Arial's metrics: an advance of 'A' of 1366 / 2048 em
  EXPECT_NEAR(font->advance(font->glyph('A')), 1366.0 / 2048.0, 1e-6);
  GlyphPath ring;
  float scale = 0;
  EXPECT_EQ(font->outline(font->glyph(0xC5), ring, scale), 0);
  EXPECT_FALSE(ring.isEmpty());
}

TEST(SystemFonts, SystemRootPathIsUsedWhenSet) {
  setenv("SYSTEMROOT", "/nonexistent-root", 1);
  EXPECT_EQ(fontPathFor("Arial"), "/nonexistent-root/Fonts/Arial.ttf");
  EXPECT_FALSE(loadFont("Arial"));
  setenv("SYSTEMROOT", std::string(600, 'x').c_str(), 1);
  EXPECT_EQ(fontPathFor("Arial"), "") << "a path over 511 characters is refused";
  unsetenv("SYSTEMROOT");
}

}  // namespace
}  // namespace soniqa
