#include "identifier/skin/TextRender.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "identifier/skin/GlyphCache.h"
#include "identifier/skin/PathRasterizer.h"
#include "identifier/skin/Utf8Text.h"

namespace soniqa {

namespace {

bool isAsciiSpace(uint32_t code) { return code == ' ' || (code >= '\t' && code <= '\r'); }

float advanceOf(const GlyphSource& font, uint32_t code) { return font.advance(font.glyph(code)); }

// Truncated towards zero; values no int holds (and NaN) count as far outside any box.
int32_t truncated(float v) {
  if (!(v > -2147483520.0f && v < 2147483520.0f)) return INT32_MIN;
  return int32_t(v);
}

// M applied to (x, 0), truncated to whole pixels, inside the box.
bool penInside(const TextTransform& m, const Rect& box, float x) {
  return box.contains(truncated(m.a * x + m.tx), truncated(m.b * x + m.ty));
}

}  // namespace

std::vector<uint32_t> layoutCharacters(const TextSpec& spec) {
  std::vector<uint32_t> chars = composedCharacters(spec.text);
  if (!(spec.flags & textflags::kEllipsis) || chars.empty()) return chars;
  std::vector<float> cumulative(chars.size());
  float total = 0;
  for (size_t i = 0; i < chars.size(); ++i) cumulative[i] = total += advanceOf(*spec.font, chars[i]);
  if (penInside(spec.transform, spec.box, total)) return chars;
  const float ellipsis = advanceOf(*spec.font, kEllipsisCharacter);
  for (size_t r = chars.size() - 1; r-- > 0;) {
    if (penInside(spec.transform, spec.box, cumulative[r] + ellipsis)) {
      chars.resize(r + 2);
      chars[r + 1] = kEllipsisCharacter;
      return chars;
    }
  }
  return chars;  // not even one character and the ellipsis fit: nothing is cut
}

float advanceWidth(std::string_view text, const GlyphSource& font, const TextTransform& m) {
  float sum = 0;
  for (uint32_t code : composedCharacters(text)) sum += advanceOf(font, code);
  return std::hypot(m.a * sum, m.b * sum);
}

namespace {

// The outline placed by (a b c d tx ty) straight into 16.16 commands, with the bounds of the placed
// points in float pixels (as GlyphPath::bounds gives them) and in 16.16: the same values as
// transforming a copy of the path, taking its bounds and converting it, in one pass and no copy.
void placeOutline(const GlyphPath& outline, float a, float b, float c, float d, float tx, float ty,
                  std::vector<FixedCommand>& out, PathBounds& bounds, FixedBounds& fixedBounds) {
  const std::vector<GlyphPath::Command>& commands = outline.commands();
  out.resize(commands.size());
  bool any = false, nan = false;
  PathBounds r;
  const auto add = [&](float x, float y, int32_t& fx, int32_t& fy) {
    const float nx = a * x + c * y + tx;
    const float ny = b * x + d * y + ty;
    if (!any) {
      r = {nx, ny, nx, ny};
      any = true;
    }
    r.x0 = std::min(r.x0, nx), r.y0 = std::min(r.y0, ny);
    r.x1 = std::max(r.x1, nx), r.y1 = std::max(r.y1, ny);
    nan |= (nx != nx) | (ny != ny);
    fx = PathRasterizer::toFixed(nx), fy = PathRasterizer::toFixed(ny);
  };
#if defined(__SSE2__)
  // Both points of a command in one vector (x, y, cx, cy), with the same operations in the same
  // order as `add`, so the values are the same to the bit.
  (void)add;
  static_assert(offsetof(GlyphPath::Command, cy) == offsetof(GlyphPath::Command, x) + 12);
  static_assert(offsetof(FixedCommand, cy) == offsetof(FixedCommand, x) + 12);
  const __m128 ma = _mm_setr_ps(a, b, a, b), mc = _mm_setr_ps(c, d, c, d), mt = _mm_setr_ps(tx, ty, tx, ty);
  const __m128i targetOnly = _mm_setr_epi32(-1, -1, 0, 0);
  __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();  // bounds (x0, y0), (x1, y1) in the low lanes
  __m128 unordered = _mm_setzero_ps();
  // plain pointers: the stores through `out` could otherwise be the vectors' own fields
  const GlyphPath::Command* const source = commands.data();
  FixedCommand* const target = out.data();
  const size_t count = commands.size();
  for (size_t i = 0; i < count; ++i) {
    const GlyphPath::Command& cmd = source[i];
    FixedCommand& f = target[i];
    f.op = cmd.op;
    if (cmd.op == GlyphPath::Op::Close) {
      f.x = f.y = f.cx = f.cy = 0;
      continue;
    }
    const bool quad = cmd.op == GlyphPath::Op::QuadTo;
    const __m128 p = _mm_loadu_ps(&cmd.x);                                   // x, y, cx, cy
    const __m128 xs = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 0, 0));         // x, x, cx, cx
    const __m128 ys = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 1, 1));         // y, y, cy, cy
    const __m128 n = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ma, xs), _mm_mul_ps(mc, ys)), mt);
    // std::min(r, v) keeps r unless v < r, which _mm_min_ps(v, r) does too (NaN included)
    if (!any) {
      lo = hi = n;
      any = true;
    } else {
      lo = _mm_min_ps(n, lo);
      hi = _mm_max_ps(n, hi);
    }
    __m128i fixedPoints = PathRasterizer::toFixed4(n);
    const __m128 nanLanes = _mm_cmpunord_ps(n, n);
    unordered = _mm_or_ps(unordered, quad ? nanLanes : _mm_and_ps(nanLanes, _mm_castsi128_ps(targetOnly)));
    if (!quad) fixedPoints = _mm_and_si128(fixedPoints, targetOnly);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&f.x), fixedPoints);
    if (quad) {
      // the control point after the target, as `add` takes them
      const __m128 control = _mm_movehl_ps(n, n);
      lo = _mm_min_ps(control, lo);
      hi = _mm_max_ps(control, hi);
    }
  }
  if (any) {
    alignas(16) float l[4], h[4];
    _mm_store_ps(l, lo);
    _mm_store_ps(h, hi);
    r = {l[0], l[1], h[0], h[1]};
    nan = _mm_movemask_ps(unordered) != 0;
  }
#else
  for (size_t i = 0; i < commands.size(); ++i) {
    const GlyphPath::Command& cmd = commands[i];
    FixedCommand& f = out[i];
    f = FixedCommand{cmd.op};
    if (cmd.op == GlyphPath::Op::Close) continue;
    add(cmd.x, cmd.y, f.x, f.y);
    if (cmd.op == GlyphPath::Op::QuadTo) add(cmd.cx, cmd.cy, f.cx, f.cy);
  }
#endif
  if (!any) {
    fixedBounds = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  } else if (!nan) {
    // the conversion never decreases, so it takes the float extremes to the fixed ones
    fixedBounds = {PathRasterizer::toFixed(r.x0), PathRasterizer::toFixed(r.y0), PathRasterizer::toFixed(r.x1),
                   PathRasterizer::toFixed(r.y1)};
  } else {
    // the float extremes leave NaN out, its conversion (0) counts
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    const auto extend = [&](int32_t x, int32_t y) {
      minX = std::min<int64_t>(minX, x), maxX = std::max<int64_t>(maxX, x);
      minY = std::min<int64_t>(minY, y), maxY = std::max<int64_t>(maxY, y);
    };
    for (const FixedCommand& f : out) {
      if (f.op == GlyphPath::Op::Close) continue;
      extend(f.x, f.y);
      if (f.op == GlyphPath::Op::QuadTo) extend(f.cx, f.cy);
    }
    fixedBounds = {minX, minY, maxX, maxY};
  }
  if (any) r.x1 += 1, r.y1 += 1;
  bounds = any ? r : PathBounds{};
}

// Placed commands kept per thread between drawings; a composite glyph can have far more.
constexpr size_t kKeptCommands = 4096;

// Feeds every visible glyph of the laid-out text into one rasterisation.
bool rasterizeText(const TextSpec& spec, const Rect& area, PathRasterizer& rasterizer) {
  if (!spec.font || !rasterizer.begin(area)) return false;
  const std::vector<uint32_t> chars = layoutCharacters(spec);
  const TextTransform& m = spec.transform;
  float penX = m.tx, penY = m.ty;
  const uint32_t align = spec.flags & textflags::kAlignMask;
  if (align == textflags::kAlignRight || align == textflags::kAlignCentre) {
    float total = 0;
    for (uint32_t code : chars) total += advanceOf(*spec.font, code);
    float shift = spec.alignWidth - total;
    if (align == textflags::kAlignCentre) shift /= 2;
    penX += m.a * shift, penY += m.b * shift;
  }
  GlyphCache& cache = GlyphCache::shared();
  const std::lock_guard<std::mutex> lock(cache.mutex());
  thread_local std::vector<FixedCommand> fixed;  // kept, as every drawing places glyphs
  for (uint32_t code : chars) {
    const uint32_t glyph = spec.font->glyph(code);
    if (code >= 128 || !isAsciiSpace(code)) {
      const GlyphCache::Outline& outline = cache.outline(*spec.font, glyph);
      if (outline.result != 0) continue;  // a broken glyph takes no room
      const float scale = outline.scale;
      // font y points up, pixel y down
      PathBounds b;
      FixedBounds fb;
      placeOutline(outline.path, scale * m.a, -scale * m.b, scale * m.c, -scale * m.d, penX, penY, fixed, b, fb);
      if (!outline.path.isEmpty() && b.x1 > float(area.x0) && b.x0 < float(area.x1) && b.y1 > float(area.y0) &&
          b.y0 < float(area.y1)) {
        cache.addGlyph(rasterizer, fixed, fb);
      }
    }
    const float advance = spec.font->advance(glyph);
    penX += m.a * advance, penY += m.b * advance;
  }
  if (fixed.capacity() > kKeptCommands) std::vector<FixedCommand>().swap(fixed);  // after a huge glyph
  return true;
}

// One rasteriser per thread, begun afresh by every drawing, so its arrays are allocated once; after
// a drawing far larger than a window's text the memory goes back.
constexpr size_t kKeptRasterizerBytes = 1 << 20;

PathRasterizer& threadRasterizer() {
  thread_local PathRasterizer rasterizer;
  return rasterizer;
}

}  // namespace

void drawText(const TextSpec& spec, Mask8& target, const Rect& clip) {
  const Rect area = clip.intersected(spec.box);
  if (area.isEmpty()) return;
  PathRasterizer& rasterizer = threadRasterizer();
  if (rasterizeText(spec, area, rasterizer)) rasterizer.toMask(target, area);
  rasterizer.trim(kKeptRasterizerBytes);
}

void clearGlyphCache() {
  GlyphCache& cache = GlyphCache::shared();
  const std::lock_guard<std::mutex> lock(cache.mutex());
  cache.clear();
}

void drawText(const TextSpec& spec, Bitmap32& target, const Rect& clip, uint32_t colour) {
  const Rect area = clip.intersected(spec.box);
  if (area.isEmpty()) return;
  PathRasterizer& rasterizer = threadRasterizer();
  if (rasterizeText(spec, area, rasterizer)) rasterizer.toBitmap(target, area, colour);
  rasterizer.trim(kKeptRasterizerBytes);
}

}  // namespace soniqa
