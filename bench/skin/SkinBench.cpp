// The skin toolkit's hot paths: text rasterising (ours against FreeType on the same font and text),
// a full repaint of the main window's surface, and damage-region unions.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <random>

#include "identifier/skin/Font.h"
#include "identifier/skin/GridRegion.h"
#include "identifier/skin/Layer.h"
#include "identifier/skin/PathRasterizer.h"
#include "identifier/skin/SkinImages.h"
#include "identifier/skin/TextLayer.h"
#include "identifier/skin/Utf8Text.h"

using namespace soniqa;

namespace {

// One line of text to draw: its size in pixels, the baseline's height in the window and the box
// that clips it. The pen's start at x = 40 is not stored here but repeated in the drawing code.
struct StatusLine {
  const char* text;
  float size, originY;
  Rect box;
};

// The three lines of a 400-pixel window while it looks up a song.
const StatusLine kLines[] = {
    {"Looking up server", 14, 28, {40, 13, 367, 31}},
    {"Listening for the song that is playing", 12, 43, {40, 31, 367, 46}},
    {"Soniqa 1.0 \xE2\x80\x94 click to stop", 10, 56, {40, 46, 367, 59}},
};

// A longer paragraph as one line of 12-pixel text in a box wide enough for all of it.
const StatusLine kParagraph[] = {
    {"When the button is pressed the program listens to the sound card's input for up to a minute, "
     "reduces what it hears to compact fingerprints and asks the identification server, which answers "
     "with the title and the artist of the song \xE2\x80\x94 or says that it does not know it.",
     12, 80, {40, 66, 2400, 84}},
};

// Loaded at the first call and kept until the process ends. The list can be empty when no font is
// found, which the callers test before they draw.
FontList& fonts() {
  static FontList* list = [] {
    auto* l = new FontList;
    l->add(loadFirstFont({"Arial", "Geneva"}));
    return l;
  }();
  return *list;
}

// Reports the time for one string instead of one iteration: the count is multiplied by the
// iterations, divided by the time and then inverted. Three lines drawn in 30 microseconds give 10
// per string.
template <size_t N>
void perString(benchmark::State& state) {
  state.counters["per_string"] =
      benchmark::Counter(double(N), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// `first`: every drawing starts without the outlines and placed glyphs kept from the ones before, as
// the first drawing of a text does; otherwise the lines are redrawn as the window redraws them.
template <size_t N>
void ourLines(benchmark::State& state, const StatusLine (&lines)[N], bool first) {
  if (fonts().isEmpty()) return state.SkipWithError("no font");
  Mask8 masks[N];
  // Allocated once, outside the timed loop, so the figures hold drawing alone.
  for (size_t i = 0; i < N; ++i) masks[i].allocate(lines[i].box);
  for (auto _ : state) {
    // Inside the timed loop, so the cost of emptying the cache is part of the first-drawing
    // figures.
    if (first) clearGlyphCache();
    for (size_t i = 0; i < N; ++i) {
      const StatusLine& l = lines[i];
      const TextSpec spec{l.text, &fonts(), TextTransform::scaled(l.size, 40, l.originY), 0, textflags::kEllipsis, l.box};
      drawText(spec, masks[i], l.box);
    }
    // Keeps the compiler from dropping drawing whose result nothing reads.
    benchmark::DoNotOptimize(masks[0].view().origin);
  }
  perString<N>(state);
}

// The first iteration still has to fill the cache; the later ones draw from it.
void ourStatusLines(benchmark::State& state) { ourLines(state, kLines, false); }
BENCHMARK(ourStatusLines);
void ourStatusLinesFirstDrawing(benchmark::State& state) { ourLines(state, kLines, true); }
BENCHMARK(ourStatusLinesFirstDrawing);
void ourParagraph(benchmark::State& state) { ourLines(state, kParagraph, false); }
BENCHMARK(ourParagraph);
void ourParagraphFirstDrawing(benchmark::State& state) { ourLines(state, kParagraph, true); }
BENCHMARK(ourParagraphFirstDrawing);

// FreeType renders the same characters, unhinted, at the same pen positions, into the same masks.
template <size_t N>
void freetypeLines(benchmark::State& state, const StatusLine (&lines)[N]) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0) return state.SkipWithError("no FreeType");
  if (FT_New_Face(library, fontPathFor("Arial").c_str(), 0, &face) != 0) return state.SkipWithError("no font");
  Mask8 masks[N];
  for (size_t i = 0; i < N; ++i) masks[i].allocate(lines[i].box);
  for (auto _ : state) {
    for (size_t i = 0; i < N; ++i) {
      const StatusLine& l = lines[i];
      Mask8& m = masks[i];
      // Needed before each redraw, since the glyphs are ORed into the mask and would otherwise mix
      // with those of the last iteration.
      m.fill(l.box, 0);
      // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: size 14 becomes 896. The zero
      // width means the same as the height.
      FT_Set_Char_Size(face, 0, FT_F26Dot6(l.size * 64), 72, 72);
      float pen = 40;
      for (uint32_t code : composedCharacters(l.text)) {
        // The pen's fraction goes into the outline in 1/64 pixel and its whole part into the
        // bitmap's position below. A pen at 47.3 gives a shift of 19 and column 47. A fraction
        // that rounds up to 64 moves the glyph by one full pixel, which is still the right place.
        FT_Vector delta{FT_Pos(std::lround((pen - std::floor(pen)) * 64)), 0};
        FT_Set_Transform(face, nullptr, &delta);
        // The shift set above is applied before rendering, so it has to be set anew for each
        // character. One that fails to load is skipped and does not move the pen.
        if (FT_Load_Char(face, code, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0) continue;
        const FT_Bitmap& b = face->glyph->bitmap;
        // bitmap_top counts upwards from the baseline while rows count downwards, hence the
        // subtraction: baseline 28 and a top of 10 start at row 18.
        const int left = int(pen) + face->glyph->bitmap_left, top = int(l.originY) - face->glyph->bitmap_top;
        // Pixels outside the box are dropped one by one, because the mask has no storage for them.
        // ORing keeps what a neighbouring glyph left where the two bitmaps overlap.
        for (unsigned r = 0; r < b.rows; ++r)
          for (unsigned c = 0; c < b.width; ++c)
            if (l.box.contains(left + int(c), top + int(r)))
              m.row8(top + int(r))[left + int(c) - l.box.x0] |= b.buffer[r * unsigned(b.pitch) + c];
        // The unhinted advance in 16.16 fixed point: 524288 is 8 pixels. Its fraction is kept, so
        // rounding does not build up along the line.
        pen += float(face->glyph->linearHoriAdvance) / 65536.0f;
      }
    }
    benchmark::DoNotOptimize(masks[0].view().origin);
  }
  perString<N>(state);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

void freetypeStatusLines(benchmark::State& state) { freetypeLines(state, kLines); }
BENCHMARK(freetypeStatusLines);
void freetypeParagraph(benchmark::State& state) { freetypeLines(state, kParagraph); }
BENCHMARK(freetypeParagraph);

// The waveform band of a 400-pixel window (327 x 40) over a busy signal, rasterised into its mask:
// what the waveform task does every 40 ms.
void waveformBand327x40(benchmark::State& state) {
  const int32_t n = 327, h = 40;
  // Computed before timing starts. The factor in brackets lies between 0.05 and 1.95, so with (40
  // - 3) / 2 = 18.5 the curve stays between about 0.9 and 36.1.
  std::vector<double> y(n);
  for (int32_t k = 0; k < n; ++k)
    y[size_t(k)] = (1.0 - 0.8 * std::sin(k * 0.21) * std::cos(k * 0.047) - 0.15 * std::sin(k * 1.3)) * (h - 3) / 2.0;
  // Pixels to 16.16 fixed point, the unit in which the path's coordinates are given: 1.5 becomes
  // 98304.
  const auto fixed = [](double v) { return int32_t(v * 65536); };
  PathRasterizer rasterizer;
  Mask8 mask;
  mask.allocate({0, 0, n, h});
  for (auto _ : state) {
    if (!rasterizer.begin(mask.rect())) return state.SkipWithError("no clip");
    // The outline runs along the curve one pixel above it from left to right and comes back one
    // pixel below it, which encloses a band two pixels high. The return has to go through the
    // points in reverse, or the outline would cross itself.
    rasterizer.moveTo(0, fixed(y[0] + 1));
    for (int32_t k = 0; k < n; ++k) rasterizer.lineTo(fixed(k), fixed(y[size_t(k)] - 1));
    for (int32_t k = n - 1; k >= 0; --k) rasterizer.lineTo(fixed(k), fixed(y[size_t(k)] + 1));
    rasterizer.closeContour();
    rasterizer.toMask(mask, mask.rect());
    benchmark::DoNotOptimize(mask.view().origin);
  }
}
BENCHMARK(waveformBand327x40);

// Composes a 24 x 66 end cap: the tinted shape goes down first and the shading is laid over it, so
// swapping the two calls would change the picture.
Bitmap32 composedCap(const uint8_t* shape, const uint8_t* shading) {
  Bitmap32 cap;
  cap.allocate({0, 0, 24, 66});
  tintCopy(cap, cap.rect(), viewOf(shape), 0, 0, 0xFF5D38C7, 255);
  over(cap, cap.rect(), viewOf(shading), 0, 0);
  return cap;
}

// Every layer of a 400 x 66 main window repaints the whole surface.
void fullRepaint400x66(benchmark::State& state) {
  if (fonts().isEmpty()) return state.SkipWithError("no font");
  const int w = 400, h = 66;
  LayerList list;
  Bitmap32 left = composedCap(skinimages::leftCapShape, skinimages::leftCapShading);
  Bitmap32 right = composedCap(skinimages::rightCapShape, skinimages::rightCapShading);
  Bitmap32 glyph;
  glyph.allocate({0, 0, 8, 8});
  tintCopy(glyph, glyph.rect(), viewOf(skinimages::closeGlyph), 0, 0, 0xFFFFFFFF, 63);
  Mask8 wave;
  // 400 - 73 = 327 columns, the width of the text boxes; placed at x = 40, it ends at 367 as they
  // do.
  wave.allocate({0, 0, w - 73, 40});
  wave.fill(wave.rect(), 96);
  // The layers are given the addresses of these views, and the views come from the bitmaps above,
  // so both are kept in scope until the last paint.
  const ImageView lv = left.view(), rv = right.view(), gv = glyph.view(), wv = wave.view();
  const SkinViews& v = skinViews();
  ImageLayer leftLayer(list, &lv, lv.rect, 0, 0, false);
  // Fills columns 24 to 376 between the two caps from a source one pixel wide, the first column of
  // the right cap.
  ImageLayer middle(list, &rv, {0, 0, 1, 66}, {24, 0, w - 24, 66}, 0, 0, 24, 0, true);
  ImageLayer rightLayer(list, &rv, rv.rect, w - 24, 0, false);
  // The three 8-pixel glyphs stand 9 pixels apart, at x = 382, 373 and 364, which leaves a gap of
  // one pixel.
  BlendLayer close(list, &gv, gv.rect, w - 18, 8, false), adjust(list, &gv, gv.rect, w - 27, 8, false),
      minimize(list, &gv, gv.rect, w - 36, 8, false);
  MaskLayer waveform(list, &wv, wv.rect, 40, 13, false, 0xFFFFFFFF, 63);
  BlendLayer identify(list, &v.identifyNormal, v.identifyNormal.rect, 10, 21, false);
  std::vector<std::unique_ptr<TextLayer>> texts;
  for (const StatusLine& l : kLines)
    texts.push_back(std::make_unique<TextLayer>(list, l.box, l.text, &fonts(), TextTransform::scaled(l.size, 40, l.originY),
                                                0, 0xFFFFFFFF, textflags::kCached | textflags::kEllipsis));
  BlendLayer grip(list, &v.resizeGrip, v.resizeGrip.rect, w - 22, h - 22, false);
  Bitmap32 surface;
  surface.allocate({0, 0, w, h});
  const Rect all{0, 0, w, h};
  for (auto _ : state) {
    // Each iteration starts from an empty surface, so nothing of the last paint shows through; the
    // clearing is timed along with it.
    surface.fill(all, 0);
    list.paint(surface, all);
    benchmark::DoNotOptimize(surface.view().origin);
  }
}
BENCHMARK(fullRepaint400x66);

// The rectangles are drawn from a fixed seed before timing, so runs with the same library unite
// the same hundred in the same order.
void gridRegionUnion100(benchmark::State& state) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pos(0, 380), size(4, 60);
  std::vector<Rect> rects;
  for (int i = 0; i < 100; ++i) {
    // The division squeezes the tops into 0 to 63, the proportions of a wide, low window; with
    // heights from 2 to 16 many rectangles overlap.
    const int x = pos(random), y = pos(random) / 6;
    rects.push_back({x, y, x + size(random), y + size(random) / 4 + 1});
  }
  for (auto _ : state) {
    // A new region for each iteration, so the unions start from empty and do not meet an area that
    // is already covered.
    GridRegion region;
    for (const Rect& r : rects) region.unite(r);
    benchmark::DoNotOptimize(region.rectangles().size());
  }
}
BENCHMARK(gridRegionUnion100);

}  // namespace

BENCHMARK_MAIN();
