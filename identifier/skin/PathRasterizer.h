// The anti-aliasing scan converter for glyph outlines and the waveform: 16 x 16 sub-samples per
// pixel, crossings kept as toggled bits in per-pixel records, filled by the even-odd rule.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "identifier/skin/GlyphPath.h"
#include "identifier/skin/Pixels.h"

namespace soniqa {

class PathRasterizer {
 public:
  static constexpr int kMaxRecords = 65535;  // touched pixels per rasterisation; record 0 is "none"

  // Starts a drawing clipped to `clip` (pixels). Returns false (and draws nothing) for an empty
  // clip or one too large to hold.
  bool begin(const Rect& clip);

  // Coordinates are 16.16 fixed-point pixels.
  void moveTo(int32_t x, int32_t y);
  void lineTo(int32_t x, int32_t y);
  void quadTo(int32_t cx, int32_t cy, int32_t x, int32_t y);
  void closeContour();
  void addPath(const GlyphPath& path);

  // Coverage of `rect` (within the clip; the rest of `rect` gets 0) replaces the mask's bytes.
  void toMask(Mask8& mask, const Rect& rect);
  // Coverage tinted with the colour and composited over the bitmap.
  void toBitmap(Bitmap32& bitmap, const Rect& rect, uint32_t colour);

  size_t recordsUsed() const { return records_.size() - 1; }

  static int32_t toFixed(float v);

 private:
  using Record = std::array<uint16_t, 16>;
  // Where the last toggle was made (record 0: none); indices, as the pool grows while walking.
  struct Toggle {
    uint16_t record = 0;
    uint8_t word = 0;
    uint16_t bit = 0;
  };
  void undo(const Toggle& t) {
    if (t.record != 0) records_[t.record][t.word] ^= t.bit;
  }

  void walkTo(int64_t tx, int64_t ty);
  void walkClipped(int64_t ax, int64_t ay, int64_t bx, int64_t by);
  void bresenham(int64_t bx, int64_t by);
  void step(int64_t x, int64_t y, int dy);
  uint16_t recordFor(int64_t px, int64_t py);
  void verticalStep(int64_t x, int64_t y, int dir, uint16_t record);
  void subdivide(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1, int depth, bool inside);
  bool hullInside(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1) const;
  bool hullOutside(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1) const;
  template <typename Sink>
  void forEachCoverage(const Rect& rect, Sink sink);

  Rect clip_;
  int64_t cellStride_ = 0;
  std::vector<uint16_t> cells_;
  std::vector<Record> records_;
  // positions in sixteenths of a pixel
  int64_t curX_ = 0, curY_ = 0, startX_ = 0, startY_ = 0;
  bool contourOpen_ = false;
  int prevDir_ = 0, firstDir_ = 0;
  Toggle lastToggle_;
  // the pixel the walk is in and its record, so steps inside one pixel skip the cell look-up
  int64_t cellPx_ = INT64_MIN, cellPy_ = INT64_MIN;
  uint16_t cellRecord_ = 0;
  // the region where the walk follows the outline exactly; beyond it segments are clipped
  int64_t walkX0_ = 0, walkY0_ = 0, walkX1_ = 0, walkY1_ = 0;
};

// Number of set bits of every 16-bit value, built on first use.
const std::array<uint8_t, 65536>& bitCounts();

}  // namespace soniqa
