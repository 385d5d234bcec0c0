// Pixel buffers and the integer compositing formulas every layer and the text renderer use.
// 32-bit pixels are premultiplied 0xAARRGGBB values (bytes blue, green, red, alpha in memory);
// 8-bit masks hold coverage 0..255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace soniqa {

struct Rect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  int32_t width() const { return x1 - x0; }
  int32_t height() const { return y1 - y0; }
  bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
  bool contains(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  Rect intersected(const Rect& o) const;
  Rect translated(int32_t dx, int32_t dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
  bool operator==(const Rect&) const = default;
};

// A borrowed picture: pixel (x, y) of the rectangle lies at origin + (y - y0) * stride +
// (x - x0) * bytes per pixel. Views of 8-bit masks and of 32-bit images share this shape.
struct ImageView {
  const uint8_t* origin = nullptr;
  int32_t stride = 0;
  Rect rect;

  bool isNull() const { return origin == nullptr || rect.isEmpty(); }
  const uint8_t* row8(int32_t y) const { return origin + std::ptrdiff_t(y - rect.y0) * stride; }
  const uint32_t* row32(int32_t y) const { return reinterpret_cast<const uint32_t*>(row8(y)); }
  uint8_t maskAt(int32_t x, int32_t y) const { return row8(y)[x - rect.x0]; }
  uint32_t pixelAt(int32_t x, int32_t y) const { return row32(y)[x - rect.x0]; }
};

// An owned buffer for a rectangle, 1 or 4 bytes per pixel. Storage is replaced (not cleared) on
// every allocate; a failed allocate leaves the buffer without storage and every operation on it
// does nothing.
template <int BytesPerPixel>
class PixelBuffer {
 public:
  static constexpr int32_t strideFor(int32_t width) { return (BytesPerPixel * width + 7) & ~7; }

  bool allocate(const Rect& rect);
  void release();
  void fill(const Rect& clip, uint32_t value);

  bool hasStorage() const { return storage_ != nullptr; }
  const Rect& rect() const { return rect_; }
  int32_t stride() const { return stride_; }
  ImageView view() const { return {storage_.get(), stride_, storage_ ? rect_ : Rect{}}; }
  uint8_t* row8(int32_t y) { return storage_.get() + std::ptrdiff_t(y - rect_.y0) * stride_; }
  uint32_t* row32(int32_t y) { return reinterpret_cast<uint32_t*>(row8(y)); }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  Rect rect_;
  int32_t stride_ = 0;
};

using Bitmap32 = PixelBuffer<4>;
using Mask8 = PixelBuffer<1>;

extern template class PixelBuffer<4>;
extern template class PixelBuffer<1>;

// --- single-pixel formulas (truncating division by 255 throughout) ---
uint32_t over(uint32_t dst, uint32_t src);
uint32_t overWithOpacity(uint32_t dst, uint32_t src, uint32_t opacity);
uint32_t tint(uint32_t coverage, uint32_t colour);

// --- buffer operations: destination pixel (x, y) takes source pixel (x - dx, y - dy); the work is
// clipped to the destination, the clip and the source rectangle moved by (dx, dy) ---
void copy(Bitmap32& dst, const Rect& clip, const ImageView& src, int32_t dx, int32_t dy);
void over(Bitmap32& dst, const Rect& clip, const ImageView& src, int32_t dx, int32_t dy);
void tintCopy(Bitmap32& dst, const Rect& clip, const ImageView& mask, int32_t dx, int32_t dy,
              uint32_t colour, uint32_t opacity);
void tintOver(Bitmap32& dst, const Rect& clip, const ImageView& mask, int32_t dx, int32_t dy,
              uint32_t colour, uint32_t opacity);
void tintOverOpaque(Bitmap32& dst, const Rect& clip, const ImageView& mask, int32_t dx, int32_t dy,
                    uint32_t colour);
void copyMask(Mask8& dst, const Rect& clip, const ImageView& mask, int32_t dx, int32_t dy);

// --- tiled forms: destination pixel (x, y) takes the source pixel (x + phaseX - anchorX,
// y + phaseY - anchorY) wrapped into the source rectangle ---
struct TileMapping {
  int32_t phaseX = 0, phaseY = 0, anchorX = 0, anchorY = 0;
};
void copyTiled(Bitmap32& dst, const Rect& clip, const ImageView& src, const TileMapping& map);
void overTiled(Bitmap32& dst, const Rect& clip, const ImageView& src, const TileMapping& map);
void tintOverTiled(Bitmap32& dst, const Rect& clip, const ImageView& mask, const TileMapping& map,
                   uint32_t colour, uint32_t opacity);

// Wraps u into [lo, hi) the way the tiled layers specify it.
int32_t wrapInto(int32_t u, int32_t lo, int32_t hi);

}  // namespace soniqa
