// The anti-aliasing scan converter for glyph outlines and the waveform: 16 x 16 sub-samples per
// pixel, crossings kept as toggled bits in per-pixel records, filled by the even-odd rule.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "identifier/skin/GlyphPath.h"
#include "identifier/skin/Pixels.h"

namespace soniqa {

// A path's commands in 16.16 fixed-point pixels, converted once (QuadTo's control point in cx, cy;
// CurveClose's in x, y).
struct FixedCommand {
  GlyphPath::Op op;
  int32_t x = 0, y = 0, cx = 0, cy = 0;
  bool operator==(const FixedCommand&) const = default;
};

// The net toggles a closed shape leaves in each pixel it touches, relative to a pixel origin. As the
// toggles combine by XOR, they can be recorded once and added again to another drawing.
struct PixelToggles {
  struct Pixel {
    int16_t dx, dy;
    std::array<uint16_t, 16> words;
  };
  std::vector<Pixel> pixels;
};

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
  void addPath(const FixedCommand* begin, const FixedCommand* end);

  // Whether a shape whose points (16.16) lie within these bounds is walked the same here as at any
  // other whole-pixel position meeting the same condition: wholly inside the region where the walk
  // follows the outline exactly, and at non-negative coordinates (the midpoints of curves round
  // towards zero).
  bool walksExactly(int64_t minX, int64_t minY, int64_t maxX, int64_t maxY) const;
  // addPath for a path whose points all lie where walksExactly holds, which spares the walk its
  // checks against the walk region.
  void addPathInside(const FixedCommand* begin, const FixedCommand* end);
  // Adds toggles recorded elsewhere with their origin at pixel (ox, oy), clipped the way the walk
  // clips. Adds nothing and returns false when the record pool could run out on the way (the walk
  // then decides which pixels lose their records).
  bool addToggles(const PixelToggles& toggles, int32_t ox, int32_t oy);
  // The toggles of everything added so far, relative to the clip's top left pixel.
  void collectToggles(PixelToggles& out);

  // Coverage of `rect` (within the clip; the rest of `rect` gets 0) replaces the mask's bytes.
  void toMask(Mask8& mask, const Rect& rect);
  // Coverage tinted with the colour and composited over the bitmap.
  void toBitmap(Bitmap32& bitmap, const Rect& rect, uint32_t colour);

  size_t recordsUsed() const { return records_ == 0 ? 0 : records_ - 1; }
  // Frees the arrays when they hold more than `bytes`, for a rasteriser kept between drawings.
  void trim(size_t bytes);

  static int32_t toFixed(float v) {
    constexpr float kLimit = 32767.0f;  // pixels; keeps 16.16 values inside 32 bits
    if (!(v == v)) return 0;            // NaN
    // rounded half away from zero like lround; exact, as a float plus one half needs no rounding in
    // a double, and the conversion truncates towards zero
    const double scaled = double(std::clamp(v, -kLimit, kLimit) * 65536.0f);
    return int32_t(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
  }
#if defined(__SSE2__)
  // toFixed of four values at once, with the same results. The scaled value is a float below 2^31,
  // so its truncation is exact and so is the fraction left over, which decides the rounding.
  static __m128i toFixed4(__m128 v) {
    const __m128 limit = _mm_set1_ps(32767.0f), zero = _mm_setzero_ps();
    const __m128 scaled =
        _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, _mm_sub_ps(zero, limit)), limit), _mm_set1_ps(65536.0f));
    const __m128i whole = _mm_cvttps_epi32(scaled);
    const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
    const __m128 half = _mm_cmpge_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), fraction), _mm_set1_ps(0.5f));
    // one away from zero: +1 after a positive fraction, -1 after a negative one
    const __m128i away = _mm_or_si128(_mm_castps_si128(_mm_cmplt_ps(fraction, zero)), _mm_set1_epi32(1));
    const __m128i rounded = _mm_add_epi32(whole, _mm_and_si128(_mm_castps_si128(half), away));
    return _mm_and_si128(rounded, _mm_castps_si128(_mm_cmpord_ps(v, v)));  // NaN gives 0
  }
#endif

 private:
  // Records are 16 words each in one array; a toggle is addressed by its word's index there
  // (0: none, as record 0 is reserved), which stays valid while the pool grows.
  void undoLastToggle() {
    if (lastToggle_ != 0) words_[lastToggle_] ^= lastBit_;
  }

  void walkTo(int64_t tx, int64_t ty);
  void walkClipped(int64_t ax, int64_t ay, int64_t bx, int64_t by);
  void bresenham(int64_t bx, int64_t by);
  void horizontalRun(int64_t x, int64_t y, int64_t bx);
  void verticalRun(int64_t x, int64_t y, int64_t by);
  inline void step(int64_t x, int64_t y, int dy);
  inline void leafStep(int64_t x, int64_t y, int dy);
  inline void leafToggle(int64_t x, int64_t y, int dir);
  void enterPixel(int64_t px, int64_t py);
  inline uint16_t recordFor(int64_t px, int64_t py);
  void growWords();
  inline void verticalStep(int64_t x, int64_t y, int dir);
  void subdivide(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1, int depth, bool inside);
  void subdivideInside(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1, int depth);
  template <typename T>
  void splitInside(T x0, T y0, T cx, T cy, T x1, T y1, int depth);
  void splitInsidePacked(uint32_t x0, uint32_t y0, uint32_t cx, uint32_t cy, uint32_t x1, uint32_t y1, int depth);
  bool hullInside(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1) const;
  bool hullOutside(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1) const;
  void coverageRow(int32_t y, int32_t x0, int32_t x1, uint8_t* out);

  Rect clip_;
  int64_t cellStride_ = 0;
  std::vector<uint16_t> cells_;
  std::vector<uint16_t> words_;  // 16 per record; holds more than are in use
  uint32_t records_ = 0;         // in use, record 0 included
  // per clip row, the first and last pixel with a record; left of the first the row is outside
  std::vector<int32_t> rowFirst_, rowLast_;
  // positions in sixteenths of a pixel
  int64_t curX_ = 0, curY_ = 0, startX_ = 0, startY_ = 0;
  bool contourOpen_ = false;
  int prevDir_ = 0, firstDir_ = 0;
  uint32_t lastToggle_ = 0;
  uint16_t lastBit_ = 0;
  // the pixel the walk is in and its record, so steps inside one pixel skip the cell look-up
  int64_t cellPx_ = INT64_MIN, cellPy_ = INT64_MIN;
  // the same pixel as (y << 32 | x) where both are non-negative and in 32 bits, else kNoCellKey
  static constexpr uint64_t kNoCellKey = ~uint64_t(0);
  uint64_t cellKey_ = kNoCellKey;
  uint32_t cellWords_ = 0;     // index of the record's first word, 0 for none
  uint32_t cellSubMask_ = 15;  // left of the clip every crossing counts at sub-position 0
  // the region where the walk follows the outline exactly; beyond it segments are clipped
  int64_t walkX0_ = 0, walkY0_ = 0, walkX1_ = 0, walkY1_ = 0;
};

// How the sub-samples of a row's pixels are counted: the plain form, and a wider one on processors
// that have it. Every form gives the same coverage; the widest is used unless told otherwise.
enum class CoverageForm { Plain, Avx2 };
std::vector<CoverageForm> coverageFormsOfThisMachine();  // the plain form first
void useCoverageForm(CoverageForm form);                // for comparing the forms

// Number of set bits of every 16-bit value, built on first use.
const std::array<uint8_t, 65536>& bitCounts();

}  // namespace soniqa
