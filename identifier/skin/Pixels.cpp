/*
 * Allocates pixel buffers and composites pictures and masks into them with integer arithmetic. A
 * buffer operation first clips its work to a rectangle in destination coordinates, then hands rows
 * or single pixels to a small operation: forEachRow reads the source at a fixed offset,
 * forEachTiled wraps it around. Where a mask colours a bitmap, tint first turns coverage into a
 * premultiplied pixel, which is then stored or blended by over or overWithOpacity. Both traversals
 * return without drawing when the destination has no storage or the source is null.
 */
#include "identifier/skin/Pixels.h"

#include <algorithm>
#include <new>

namespace soniqa {

// Rectangles that do not meet give an inverted result, such as x 0..4 and 6..9 giving x0 = 6, x1 =
// 4; check isEmpty before using width or height.
Rect Rect::intersected(const Rect& o) const {
  return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

// The old storage and geometry go first, so each early return leaves an empty buffer. On success
// the bytes are uninitialised and the caller has to fill or overwrite them.
template <int B>
bool PixelBuffer<B>::allocate(const Rect& rect) {
  storage_.reset();
  rect_ = {};
  stride_ = 0;
  if (rect.isEmpty()) return false;
  // Taken in 64 bits because the difference of two 32-bit edges can overflow 32.
  const int64_t width = int64_t(rect.x1) - rect.x0;
  const int64_t height = int64_t(rect.y1) - rect.y0;
  // Keeps B * width + 7 in strideFor within 32 bits: for B = 4 the widest row is 536870910 pixels,
  // and 4 * 536870910 + 7 is exactly INT32_MAX.
  if (width > (INT32_MAX - 7) / B) return false;
  const int32_t stride = strideFor(int32_t(width));
  storage_.reset(new (std::nothrow) uint8_t[size_t(stride) * size_t(height)]);
  if (!storage_) return false;
  rect_ = rect;
  stride_ = stride;
  return true;
}

template <int B>
void PixelBuffer<B>::release() {
  storage_.reset();
  rect_ = {};
  stride_ = 0;
}

// Stores the value as it is, without blending; a mask keeps its low 8 bits.
template <int B>
void PixelBuffer<B>::fill(const Rect& clip, uint32_t value) {
  if (!storage_) return;
  const Rect r = rect_.intersected(clip);
  if (r.isEmpty()) return;
  for (int32_t y = r.y0; y < r.y1; ++y) {
    if constexpr (B == 1) {
      std::fill_n(row8(y) + (r.x0 - rect_.x0), r.width(), uint8_t(value));
    } else {
      std::fill_n(row32(y) + (r.x0 - rect_.x0), r.width(), value);
    }
  }
}

template class PixelBuffer<4>;
template class PixelBuffer<1>;

namespace {

uint32_t alphaOf(uint32_t p) { return p >> 24; }
uint32_t channel(uint32_t p, int shift) { return (p >> shift) & 0xFF; }

}  // namespace

// Source-over for premultiplied pixels: the source channel is added whole and the destination is
// scaled by 255 - sa. Half-transparent 0x80404040 over 0xFF808080 has k = 127, so a channel is 64
// + 127 * 128 / 255 = 127 and the result 0xFF7F7F7F. The mask would wrap a sum above 255, so
// source channels must not exceed the source alpha.
uint32_t over(uint32_t dst, uint32_t src) {
  const uint32_t sa = alphaOf(src);
  if (sa == 255) return src;
  if (sa == 0) return dst;
  const uint32_t k = 255 - sa;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8)
    out |= ((channel(src, shift) + k * channel(dst, shift) / 255) & 0xFF) << shift;
  const uint32_t da = alphaOf(dst);
  out |= ((da + sa - da * sa / 255) & 0xFF) << 24;
  return out;
}

// As over, with the source first scaled by opacity; e is its alpha after scaling. Opacity must be
// 0..255, as an e above 255 would make 255 - e wrap round.
uint32_t overWithOpacity(uint32_t dst, uint32_t src, uint32_t opacity) {
  const uint32_t e = opacity * alphaOf(src) / 255;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8)
    out |= ((opacity * channel(src, shift) / 255 + (255 - e) * channel(dst, shift) / 255) & 0xFF) << shift;
  const uint32_t da = alphaOf(dst);
  out |= ((e + da - da * e / 255) & 0xFF) << 24;
  return out;
}

// Partial coverage becomes the alpha and scales the colour: m = 128 with 0xFFFF0000 gives
// 0x80800000. Full coverage returns the colour with its own top byte, so that byte must be 0xFF
// for the two cases to join up.
uint32_t tint(uint32_t m, uint32_t colour) {
  if (m >= 255) return colour;
  if (m == 0) return 0;
  uint32_t out = m << 24;
  for (int shift = 0; shift < 24; shift += 8) out |= (channel(colour, shift) * m / 255) << shift;
  return out;
}

namespace {

// The destination rectangle that an offset source covers inside the buffer and the clip.
Rect workArea(const Rect& dstRect, const Rect& clip, const ImageView& src, int32_t dx, int32_t dy) {
  if (src.isNull()) return {};
  return dstRect.intersected(clip).intersected(src.rect.translated(dx, dy));
}

// Runs op(dstRow, srcRow, count) row by row over the clipped area.
template <typename DstRow, typename SrcRow, typename Buffer, typename Op>
void forEachRow(Buffer& dst, const Rect& clip, const ImageView& src, int32_t dx, int32_t dy, Op op) {
  if (!dst.hasStorage()) return;
  const Rect r = workArea(dst.rect(), clip, src, dx, dy);
  if (r.isEmpty()) return;
  for (int32_t y = r.y0; y < r.y1; ++y) {
    // The cast comes before the column is added, so the column counts pixels and not bytes.
    DstRow* d = reinterpret_cast<DstRow*>(dst.row8(y)) + (r.x0 - dst.rect().x0);
    // Undoes the offset: with a source starting at x = 0, dx = 5 and work starting at x = 8,
    // reading begins at column 3.
    const SrcRow* s = reinterpret_cast<const SrcRow*>(src.row8(y - dy)) + (r.x0 - dx - src.rect.x0);
    op(d, s, r.width());
  }
}

}  // namespace

void copy(Bitmap32& dst, const Rect& clip, const ImageView& src, int32_t dx, int32_t dy) {
  forEachRow<uint32_t, uint32_t>(dst, clip, src, dx, dy,
                                 [](uint32_t* d, const uint32_t* s, int32_t n) { std::copy_n(s, n, d); });
}

void over(Bitmap32& dst, const Rect& clip, const ImageView& src, int32_t dx, int32_t dy) {
  forEachRow<uint32_t, uint32_t>(dst, clip, src, dx, dy, [](uint32_t* d, const uint32_t* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) d[i] = over(d[i], s[i]);
  });
}

void tintCopy(Bitmap32& dst, const Rect& clip, const ImageView& mask, int32_t dx, int32_t dy,
              uint32_t colour, uint32_t opacity) {
  // Leaves the destination as it was, whereas at other opacities a pixel without coverage is
  // overwritten with 0.
  if (opacity == 0) return;
  forEachRow<uint32_t, uint8_t>(dst, clip, mask, dx, dy, [&](uint32_t* d, const uint8_t* s, int32_t n) {
    // Blending over 0 scales the four channels by the opacity: 0x80800000 at 128 becomes
    // 0x40400000.
    for (int32_t i = 0; i < n; ++i)
      d[i] = opacity >= 255 ? tint(s[i], colour) : overWithOpacity(0, tint(s[i], colour), opacity);
  });
}

// Opacity 0 needs no early return, since the formula then gives back the destination pixel.
void tintOver(Bitmap32& dst, const Rect& clip, const ImageView& mask, int32_t dx, int32_t dy,
              uint32_t colour, uint32_t opacity) {
  forEachRow<uint32_t, uint8_t>(dst, clip, mask, dx, dy, [&](uint32_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) d[i] = overWithOpacity(d[i], tint(s[i], colour), opacity);
  });
}

// Matches tintOver at opacity 255 for a colour whose top byte is 0xFF, but gains the shortcuts of
// over for empty and full coverage.
void tintOverOpaque(Bitmap32& dst, const Rect& clip, const ImageView& mask, int32_t dx, int32_t dy,
                    uint32_t colour) {
  forEachRow<uint32_t, uint8_t>(dst, clip, mask, dx, dy, [&](uint32_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) d[i] = over(d[i], tint(s[i], colour));
  });
}

void copyMask(Mask8& dst, const Rect& clip, const ImageView& mask, int32_t dx, int32_t dy) {
  forEachRow<uint8_t, uint8_t>(dst, clip, mask, dx, dy,
                               [](uint8_t* d, const uint8_t* s, int32_t n) { std::copy_n(s, n, d); });
}

int32_t wrapInto(int32_t u, int32_t lo, int32_t hi) {
  const int64_t width = int64_t(hi) - lo;
  // An empty range has no valid position; returning lo also avoids a division by zero.
  if (width <= 0) return lo;
  // The remainder takes the sign of the dividend: for u = -3 in [0, 24) it is -3, and adding the
  // width gives 21.
  int64_t k = (int64_t(u) - lo) % width;
  if (k < 0) k += width;  // a whole number of tiles left of lo lands on lo, never on hi
  return int32_t(lo + k);
}

namespace {

template <typename SrcPixel, typename Op>
void forEachTiled(Bitmap32& dst, const Rect& clip, const ImageView& src, const TileMapping& map, Op op) {
  if (!dst.hasStorage() || src.isNull()) return;
  const Rect r = dst.rect().intersected(clip);
  if (r.isEmpty()) return;
  const Rect& s = src.rect;
  for (int32_t y = r.y0; y < r.y1; ++y) {
    const int32_t sy = wrapInto(y + map.phaseY - map.anchorY, s.y0, s.y1);
    const SrcPixel* srow = reinterpret_cast<const SrcPixel*>(src.row8(sy));
    uint32_t* d = dst.row32(y) + (r.x0 - dst.rect().x0);
    // Wrapped once per row and then stepped, which spares a division per pixel. A 24-wide source
    // anchored at 10 with phase 0 starts at column 19 for x = 5, and returns to 0 after column 23.
    int32_t sx = wrapInto(r.x0 + map.phaseX - map.anchorX, s.x0, s.x1);
    for (int32_t i = 0; i < r.width(); ++i) {
      d[i] = op(d[i], srow[sx - s.x0]);
      if (++sx == s.x1) sx = s.x0;
    }
  }
}

}  // namespace

void copyTiled(Bitmap32& dst, const Rect& clip, const ImageView& src, const TileMapping& map) {
  forEachTiled<uint32_t>(dst, clip, src, map, [](uint32_t, uint32_t s) { return s; });
}

void overTiled(Bitmap32& dst, const Rect& clip, const ImageView& src, const TileMapping& map) {
  forEachTiled<uint32_t>(dst, clip, src, map, [](uint32_t d, uint32_t s) { return over(d, s); });
}

void tintOverTiled(Bitmap32& dst, const Rect& clip, const ImageView& mask, const TileMapping& map,
                   uint32_t colour, uint32_t opacity) {
  forEachTiled<uint8_t>(dst, clip, mask, map, [&](uint32_t d, uint8_t m) {
    return overWithOpacity(d, tint(m, colour), opacity);
  });
}

}  // namespace soniqa
