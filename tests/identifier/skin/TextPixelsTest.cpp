// The text renderer's pixels must not move when its insides change: every case below is drawn and
// its pixels' checksum compared with the one recorded in text-pixels/<group>.sums. The cases cover
// real fonts (found by their file path, not through the font lookup), sizes, sub-pixel pen
// positions, transforms, alignment, ellipsis cuts, clips that cut glyphs, pens left of the box,
// negative coordinates, redraws of the same text, an exhausted record pool, and the rasteriser's own
// paths (the waveform, curves far outside the clip, self-intersections). Every group is drawn twice,
// so that what the renderer keeps between drawings is checked too.
//
// A font file whose bytes differ from the recorded ones (another version of the package) skips its
// group. To record the sums again from the current renderer, run the binary with
// SONIQA_TEXT_PIXELS_WRITE=1; it then writes the files instead of comparing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestFont.h"
#include "identifier/skin/Font.h"
#include "identifier/skin/PathRasterizer.h"
#include "identifier/skin/TextRender.h"

namespace soniqa {
namespace {

const std::string kSumsDir = std::string(LIRANO_SOURCE_DIR) + "/tests/identifier/skin/text-pixels/";

uint64_t fnv1a(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ULL;

uint64_t sumOf(Mask8& m) {
  uint64_t h = kFnvStart;
  for (int32_t y = m.rect().y0; y < m.rect().y1; ++y) h = fnv1a(h, m.row8(y), size_t(m.rect().width()));
  return h;
}

uint64_t sumOf(Bitmap32& b) {
  uint64_t h = kFnvStart;
  for (int32_t y = b.rect().y0; y < b.rect().y1; ++y) h = fnv1a(h, b.row8(y), size_t(b.rect().width()) * 4);
  return h;
}

std::string hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// A background with every channel varying, so compositing mistakes change the sum.
void paintBackground(Bitmap32& b) {
  for (int32_t y = b.rect().y0; y < b.rect().y1; ++y)
    for (int32_t x = b.rect().x0; x < b.rect().x1; ++x) {
      const uint32_t a = 0x80u + uint32_t((x * 7 + y * 3) & 0x7F);
      const uint32_t r = (uint32_t(x * 5) & 0xFF) * a / 255, g = (uint32_t(y * 11) & 0xFF) * a / 255;
      b.row32(y)[x - b.rect().x0] = a << 24 | r << 16 | g << 8 | (a / 3);
    }
}

// Collects the sums of one group in order.
class Sums {
 public:
  void add(const std::string& name, uint64_t sum) { list_.emplace_back(name, sum); }
  const std::vector<std::pair<std::string, uint64_t>>& list() const { return list_; }

 private:
  std::vector<std::pair<std::string, uint64_t>> list_;
};

const TextSpec specOf(std::string_view text, const GlyphSource* font, TextTransform m, Rect box, uint32_t flags,
                      float alignWidth = 0) {
  return {text, font, m, alignWidth, flags, box};
}

void drawMaskCase(Sums& sums, const std::string& name, const TextSpec& spec, const Rect& clip) {
  Mask8 m;
  ASSERT_TRUE(m.allocate(spec.box));
  m.fill(spec.box, 0x5A);  // outside the clip the mask keeps this
  drawText(spec, m, clip);
  sums.add(name + "/mask", sumOf(m));
}

void drawBitmapCase(Sums& sums, const std::string& name, const TextSpec& spec, const Rect& clip, uint32_t colour) {
  Bitmap32 b;
  ASSERT_TRUE(b.allocate(spec.box));
  paintBackground(b);
  drawText(spec, b, clip, colour);
  sums.add(name + "/bitmap", sumOf(b));
}

const char* const kStrings[] = {
    "Looking up server",
    "Listening for the song that is playing",
    "Soniqa 1.0 \xE2\x80\x94 click to stop",
    "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs! 0123456789 "
    "(\xC3\x86\xC3\x98\xC3\x85 \xC3\xA6\xC3\xB8\xC3\xA5 \xC3\x9F) \xE2\x80\x9Cquotes\xE2\x80\x9D @#%&*",
    "e\xCC\x81" "A\xCC\x8A fi\xEF\xAC\x82 Wg\tQy|",
    "\xE2\x98\x85 \xE2\x86\x92 \xE2\x98\xBA \xE2\x85\x93 \xE2\x88\x91 \xE4\xB8\xAD",
};

struct Offset {
  float x, y;
};
const Offset kOffsets[] = {{0, 0}, {0.13f, 0.31f}, {0.5f, 0.5f}, {0.77f, 0}, {0.25f, 0.75f}, {0.9375f, 0.0625f}};
const float kSizes[] = {7, 10.5f, 12, 14, 23.3f, 48};

// Strings x sizes x sub-pixel offsets, in a box the size of a status line (wider for large sizes).
void fontMatrix(Sums& sums, const GlyphSource& font) {
  for (size_t s = 0; s < std::size(kStrings); ++s)
    for (float size : kSizes)
      for (size_t o = 0; o < std::size(kOffsets); ++o) {
        const float baseline = 13 + std::ceil(size * 1.1f) + kOffsets[o].y;
        const Rect box{40, 13, size > 20 ? 900 : 367, int32_t(std::ceil(baseline + size * 0.35f))};
        const TextSpec spec = specOf(kStrings[s], &font, TextTransform::scaled(size, 40 + kOffsets[o].x, baseline), box,
                                     textflags::kEllipsis);
        std::ostringstream name;
        name << "s" << s << "/size" << size << "/o" << o;
        drawMaskCase(sums, name.str(), spec, box);
        if (o % 3 == 0) drawBitmapCase(sums, name.str(), spec, box, 0xFFE0C040);
      }
}

// Clips, pens and transforms that put glyphs across the clip's borders or turn them.
void placementCases(Sums& sums, const GlyphSource& font) {
  const std::string text = kStrings[3];
  const Rect box{40, 13, 367, 31};
  const TextTransform line = TextTransform::scaled(14, 40.3f, 28.2f);
  const struct {
    const char* name;
    Rect clip;
  } clips[] = {{"top", {40, 13, 367, 20}},  {"bottom", {40, 24, 367, 31}}, {"left", {90, 13, 367, 31}},
               {"right", {40, 13, 120, 31}}, {"inner", {61, 17, 130, 27}}, {"outside", {400, 0, 500, 10}}};
  for (const auto& c : clips) {
    drawMaskCase(sums, std::string("clip-") + c.name, specOf(text, &font, line, box, textflags::kEllipsis), c.clip);
    drawBitmapCase(sums, std::string("clip-") + c.name, specOf(text, &font, line, box, 0), c.clip, 0xC0102030);
  }
  // the pen starts left of the box and above it; a box at negative coordinates
  drawMaskCase(sums, "pen-left", specOf(text, &font, TextTransform::scaled(14, 27.6f, 28.2f), box, 0), box);
  drawMaskCase(sums, "pen-high", specOf(text, &font, TextTransform::scaled(14, 40, 19.4f), box, 0), box);
  const Rect negative{-60, -20, 80, 4};
  drawMaskCase(sums, "negative", specOf(text, &font, TextTransform::scaled(13, -71.7f, -2.6f), negative, 0), negative);
  // a glyph far larger than the clip, reaching past the walk margin on every side
  const Rect small{100, 100, 140, 130};
  drawMaskCase(sums, "huge-glyph", specOf("W@", &font, TextTransform::scaled(900, 0.25f, 700.25f), small, 0), small);
  // outlines past the fixed-point range, whose coordinates are clamped, and transforms that give
  // infinite and undefined coordinates
  const Rect far{32700, 4990, 32767, 5010};
  drawMaskCase(sums, "clamped", specOf("W", &font, TextTransform::scaled(9000, 30000.3f, 5000.7f), far, 0), far);
  drawMaskCase(sums, "infinite", specOf(text, &font, TextTransform{INFINITY, 0, 0, 14, 40.3f, 28.2f}, box, 0), box);
  drawMaskCase(sums, "undefined", specOf(text, &font, TextTransform{14, 0, NAN, 14, 40.3f, 28.2f}, box, 0), box);
  // turned, slanted and mirrored text
  const float pi = 3.14159265f;
  const Rect square{0, 0, 160, 160};
  for (int k = 0; k < 4; ++k) {
    const float angle = float(k) * pi / 7 + 0.1f;
    const float size = 15;
    const TextTransform m{size * std::cos(angle), size * std::sin(angle), -size * std::sin(angle),
                          size * std::cos(angle), 60.5f, 70.25f};
    drawMaskCase(sums, "turned" + std::to_string(k), specOf("Soniqa \xC3\x85gy", &font, m, square, 0), square);
  }
  drawMaskCase(sums, "slanted", specOf(text, &font, TextTransform{14, 0, 4.2f, 14, 40.1f, 28.7f}, box, 0), box);
  drawMaskCase(sums, "mirrored", specOf(text, &font, TextTransform{-14, 0, 0, 14, 360.6f, 28.1f}, box, 0), box);
  // alignment within a width, with and without the ellipsis
  for (uint32_t align : {textflags::kAlignRight, textflags::kAlignCentre})
    for (uint32_t ellipsis : {0u, textflags::kEllipsis})
      drawMaskCase(sums, "align" + std::to_string(align) + "-" + std::to_string(ellipsis),
                   specOf(kStrings[0], &font, TextTransform::scaled(12, 40.4f, 27.5f), box, align | ellipsis, 21.3f),
                   box);
  // the window narrowing while the ellipsis moves along the text
  for (int32_t width = 327; width > 0; width -= 23) {
    const Rect narrow{40, 13, 40 + width, 31};
    drawMaskCase(sums, "narrow" + std::to_string(width),
                 specOf(kStrings[1], &font, TextTransform::scaled(14, 40, 28), narrow, textflags::kEllipsis), narrow);
  }
  // the progress dots: the same text redrawn with one more dot each time, then the first again
  for (int dots : {0, 1, 2, 3, 0, 3}) {
    const std::string t = "Listening" + std::string(size_t(dots), '.');
    drawMaskCase(sums, "dots" + std::to_string(dots), specOf(t, &font, TextTransform::scaled(12, 40, 43), {40, 31, 367, 46}, textflags::kEllipsis),
                 {40, 31, 367, 46});
  }
}

// Text so large that the outline touches more pixels than the record pool holds.
void exhaustedPool(Sums& sums, const GlyphSource& font) {
  const Rect box{0, 0, 9000, 560};
  drawMaskCase(sums, "exhausted",
               specOf("WMWMWMWMWMWMWMWMWMWM@@@@", &font, TextTransform::scaled(420, 3.3f, 430.6f), box, 0), box);
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- the rasteriser's own paths ---

int32_t fx(double v) { return int32_t(std::lround(v * 65536)); }

void rasterizerCases(Sums& sums) {
  const auto record = [&](const std::string& name, const Rect& clip, const Rect& out,
                          const std::function<void(PathRasterizer&)>& paths) {
    PathRasterizer r;
    ASSERT_TRUE(r.begin(clip));
    paths(r);
    Mask8 m;
    ASSERT_TRUE(m.allocate(out));
    m.fill(out, 0x33);
    r.toMask(m, out);
    sums.add(name + "/mask", sumOf(m));
    Bitmap32 b;
    ASSERT_TRUE(b.allocate(out));
    paintBackground(b);
    r.toBitmap(b, out, 0xE0FFFFFF);
    sums.add(name + "/bitmap", sumOf(b));
  };
  // the waveform as the window draws it: a band two pixels thick around the curve
  for (int phase = 0; phase < 3; ++phase) {
    record("waveform" + std::to_string(phase), {0, 0, 327, 40}, {0, 0, 327, 40}, [&](PathRasterizer& r) {
      const auto y = [&](int k) { return 20 + 17 * std::sin(k * 0.11 + phase) * std::cos(k * 0.037 * (phase + 1)); };
      const auto fixedOf = [](double v) { return int32_t(v * 65536); };
      r.moveTo(0, fixedOf(y(0) + 1));
      for (int k = 0; k < 327; ++k) r.lineTo(fixedOf(k), fixedOf(y(k) - 1));
      for (int k = 326; k >= 0; --k) r.lineTo(fixedOf(k), fixedOf(y(k) + 1));
      r.closeContour();
    });
  }
  // a self-intersecting star and a ring of curves, partly outside the clip on every side
  record("star", {10, 5, 90, 70}, {0, 0, 100, 80}, [&](PathRasterizer& r) {
    for (int i = 0; i <= 5; ++i) {
      const double a = i * 4 * 3.14159265 / 5;
      const int32_t x = fx(50 + 48 * std::sin(a)), yy = fx(40 - 48 * std::cos(a));
      i == 0 ? r.moveTo(x, yy) : r.lineTo(x, yy);
    }
    r.closeContour();
    r.moveTo(fx(3.3), fx(40.1));
    r.quadTo(fx(3.3), fx(-8.7), fx(50.2), fx(-8.7));
    r.quadTo(fx(97.1), fx(-8.7), fx(97.1), fx(40.1));
    r.quadTo(fx(97.1), fx(88.9), fx(50.2), fx(88.9));
    r.quadTo(fx(3.3), fx(88.9), fx(3.3), fx(40.1));
    r.closeContour();
  });
  // curves and lines far beyond the walk margin, crossing the clip's rows from the left
  record("far", {20, 20, 60, 50}, {0, 0, 80, 70}, [&](PathRasterizer& r) {
    r.moveTo(fx(-3000.4), fx(25.3));
    r.quadTo(fx(9000), fx(-4000), fx(45.7), fx(48.1));
    r.lineTo(fx(-5000.2), fx(40.6));
    r.quadTo(fx(-8000), fx(20000), fx(-3000.4), fx(25.3));
    r.moveTo(fx(30.1), fx(10.2));
    r.lineTo(fx(31.9), fx(60.7));
    r.lineTo(fx(500.5), fx(35.5));
    r.closeContour();
  });
  // tiny shapes: turning points inside one pixel and a contour left open
  record("tiny", {0, 0, 8, 8}, {0, 0, 8, 8}, [&](PathRasterizer& r) {
    r.moveTo(fx(2.1), fx(2.1));
    r.quadTo(fx(5.9), fx(2.0), fx(2.3), fx(2.4));
    r.lineTo(fx(4.6), fx(6.9));
    r.moveTo(fx(5.02), fx(5.02));
    r.lineTo(fx(5.3), fx(5.06));
    r.lineTo(fx(5.1), fx(5.2));
  });
}

// --- groups ---

struct Group {
  const char* name;
  std::vector<const char*> fontFiles;  // empty: the built font or the rasteriser alone
  std::function<void(Sums&, const GlyphSource*)> cases;
};

const char* const kLiberationSans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::vector<Group>& groups() {
  static const std::vector<Group> list = {
      {"built", {}, [](Sums& s, const GlyphSource*) {
         auto font = Font::parse(testfont::build(testfont::sampleFont()));
         ASSERT_TRUE(font);
         for (size_t o = 0; o < std::size(kOffsets); ++o)
           for (float size : kSizes) {
             const Rect box{0, 0, 200, 60};
             const TextSpec spec = specOf("A\xC3\x85" "D e\xCC\x81\tAA\xC2\xB0", font.get(),
                                          TextTransform::scaled(size, 1 + kOffsets[o].x, 40 + kOffsets[o].y), box,
                                          textflags::kEllipsis);
             std::ostringstream name;
             name << "size" << size << "/o" << o;
             drawMaskCase(s, name.str(), spec, box);
           }
       }},
      {"rasterizer", {}, [](Sums& s, const GlyphSource*) { rasterizerCases(s); }},
      {"liberation-sans", {kLiberationSans}, [](Sums& s, const GlyphSource* f) {
         fontMatrix(s, *f);
         placementCases(s, *f);
         exhaustedPool(s, *f);
       }},
      {"liberation-serif-italic", {"/usr/share/fonts/truetype/liberation/LiberationSerif-Italic.ttf"},
       [](Sums& s, const GlyphSource* f) { fontMatrix(s, *f); }},
      {"dejavu-sans", {kDejaVuSans}, [](Sums& s, const GlyphSource* f) {
         fontMatrix(s, *f);
         placementCases(s, *f);
       }},
      {"dejavu-serif-bold", {"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"},
       [](Sums& s, const GlyphSource* f) { fontMatrix(s, *f); }},
      {"dejavu-sans-mono", {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
       [](Sums& s, const GlyphSource* f) { fontMatrix(s, *f); }},
      // a list: glyphs the first font lacks come from the second
      {"list", {kLiberationSans, kDejaVuSans}, [](Sums& s, const GlyphSource* f) { fontMatrix(s, *f); }},
  };
  return list;
}

class TextPixels : public ::testing::TestWithParam<size_t> {};

TEST_P(TextPixels, MatchTheRecordedOutput) {
  const Group& group = groups()[GetParam()];
  const bool writing = std::getenv("SONIQA_TEXT_PIXELS_WRITE") != nullptr;
  const std::string sumsPath = kSumsDir + group.name + ".sums";

  // recorded: "font <file> <sum of its bytes>" lines, then "<case> <sum>" lines
  std::map<std::string, std::string> recordedFonts;
  std::vector<std::pair<std::string, std::string>> recorded;
  if (!writing) {
    std::ifstream in(sumsPath);
    ASSERT_TRUE(in) << "no recorded sums at " << sumsPath;
    std::string a, b;
    while (in >> a >> b) {
      if (a == "font") {
        std::string sum;
        in >> sum;
        recordedFonts[b] = sum;
      } else {
        recorded.emplace_back(a, b);
      }
    }
  }

  FontList list;
  std::vector<std::pair<std::string, std::string>> fontSums;
  for (const char* file : group.fontFiles) {
    const std::vector<uint8_t> bytes = fileBytes(file);
    if (bytes.empty()) GTEST_SKIP() << file << " is not installed";
    const std::string sum = hex(fnv1a(kFnvStart, bytes.data(), bytes.size()));
    if (!writing && recordedFonts[file] != sum)
      GTEST_SKIP() << file << " differs from the recorded version (" << sum << " against " << recordedFonts[file]
                   << "); its pixels cannot be compared";
    fontSums.emplace_back(file, sum);
    auto font = Font::parse(bytes);
    ASSERT_TRUE(font) << file;
    list.add(std::move(font));
  }

  if (writing) {
    Sums sums;
    group.cases(sums, &list);
    std::ofstream out(sumsPath);
    for (const auto& [file, sum] : fontSums) out << "font " << file << " " << sum << "\n";
    for (const auto& [name, sum] : sums.list()) out << name << " " << hex(sum) << "\n";
    ASSERT_TRUE(out.good()) << sumsPath;
    GTEST_SKIP() << "recorded " << sums.list().size() << " sums in " << sumsPath;
  }

  // Every way of counting coverage this processor has must give the recorded pixels.
  for (CoverageForm form : coverageFormsOfThisMachine()) {
    SCOPED_TRACE("coverage form " + std::to_string(int(form)));
    useCoverageForm(form);
    Sums sums;
    group.cases(sums, &list);
    ASSERT_FALSE(sums.list().empty());
    // Drawn again, every glyph is now one the renderer has met at the same place before: the second
    // pass takes what it kept from the first, and must give the same pixels.
    Sums again;
    group.cases(again, &list);

    ASSERT_EQ(sums.list().size(), recorded.size()) << "the cases changed; record the sums again";
    ASSERT_EQ(again.list().size(), recorded.size());
    int mismatches = 0;
    for (size_t i = 0; i < recorded.size(); ++i) {
      ASSERT_EQ(sums.list()[i].first, recorded[i].first) << "the cases changed; record the sums again";
      for (const Sums* pass : {&sums, &again}) {
        if (hex(pass->list()[i].second) == recorded[i].second) continue;
        ++mismatches;
        ADD_FAILURE() << group.name << " " << recorded[i].first << (pass == &sums ? "" : " (drawn again)")
                      << ": pixels differ from the recorded output";
      }
      if (mismatches > 20) break;
    }
  }
  useCoverageForm(coverageFormsOfThisMachine().back());
}

INSTANTIATE_TEST_SUITE_P(Groups, TextPixels, ::testing::Range(size_t(0), groups().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = groups()[info.param].name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace soniqa
