#include "identifier/skin/PathRasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace soniqa {

namespace {

constexpr int kSub = 16;  // sub-samples per pixel and axis
// How far outside the clip the walk follows segments exactly, in sixteenths of a pixel. Beyond it
// segments are cut at the border and run along it, which keeps every crossing the clip can see but
// bounds the work a huge outline costs.
constexpr int64_t kWalkMargin = 64 * kSub;
constexpr int64_t kMaxCells = int64_t(1) << 26;

int64_t floorDiv16(int64_t v) { return v >> 4; }  // arithmetic shift: floor for negatives too

// Two 16.16 values at most `units` sixteenths apart, counted on the sixteenths grid.
inline bool within(int64_t a, int64_t b, int64_t units) {
  const int64_t d = (a >> 12) - (b >> 12);
  return d >= -units && d <= units;
}

}  // namespace

const std::array<uint8_t, 65536>& bitCounts() {
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    for (uint32_t v = 0; v < 65536; ++v) t[v] = uint8_t(std::popcount(v));
    return t;
  }();
  return table;
}

bool PathRasterizer::begin(const Rect& clip) {
  clip_ = {};
  cells_.clear();
  // record 0 takes the toggles of pixels without one and is never read, so it is not cleared
  words_.reserve(16 * 1024);
  if (words_.empty()) words_.resize(16);
  records_ = 1;
  rowFirst_.clear();
  rowLast_.clear();
  cellPx_ = cellPy_ = INT64_MIN;
  cellKey_ = kNoCellKey;
  cellWords_ = 0;
  cellSubMask_ = 15;
  contourOpen_ = false;
  prevDir_ = firstDir_ = 0;
  lastToggle_ = 0;
  if (clip.isEmpty()) return false;
  const int64_t width = int64_t(clip.x1) - clip.x0, height = int64_t(clip.y1) - clip.y0;
  cellStride_ = (width + 3) & ~int64_t(3);  // rows padded to 8 bytes
  if (cellStride_ * height > kMaxCells) return false;
  cells_.assign(size_t(cellStride_ * height), 0);
  rowFirst_.assign(size_t(height), INT32_MAX);
  rowLast_.assign(size_t(height), INT32_MIN);
  clip_ = clip;
  walkX0_ = int64_t(clip.x0) * kSub - kWalkMargin;
  walkY0_ = int64_t(clip.y0) * kSub - kWalkMargin;
  walkX1_ = int64_t(clip.x1) * kSub + kWalkMargin;
  walkY1_ = int64_t(clip.y1) * kSub + kWalkMargin;
  return true;
}

void PathRasterizer::trim(size_t bytes) {
  const size_t held = (cells_.capacity() + words_.capacity()) * sizeof(uint16_t) +
                      (rowFirst_.capacity() + rowLast_.capacity()) * sizeof(int32_t);
  if (held <= bytes) return;
  clip_ = {};  // nothing to draw until the next begin
  std::vector<uint16_t>().swap(cells_);
  std::vector<uint16_t>().swap(words_);
  records_ = 0;
  std::vector<int32_t>().swap(rowFirst_);
  std::vector<int32_t>().swap(rowLast_);
}

void PathRasterizer::moveTo(int32_t x, int32_t y) {
  if (contourOpen_) closeContour();
  curX_ = startX_ = x >> 12;
  curY_ = startY_ = y >> 12;
  contourOpen_ = true;
  prevDir_ = firstDir_ = 0;
  lastToggle_ = 0;
}

void PathRasterizer::lineTo(int32_t x, int32_t y) {
  if (!contourOpen_) moveTo(x, y);
  walkTo(x >> 12, y >> 12);
}

void PathRasterizer::closeContour() {
  if (!contourOpen_) return;
  walkTo(startX_, startY_);
  // the start point is a turning point when the contour leaves it the other way it arrived
  if (prevDir_ != 0 && firstDir_ != 0 && prevDir_ != firstDir_) undoLastToggle();
  contourOpen_ = false;
}

void PathRasterizer::quadTo(int32_t cx, int32_t cy, int32_t x, int32_t y) {
  if (!contourOpen_) moveTo(cx, cy);
  // work in 16.16 so the midpoints keep their precision
  const int64_t x0 = curX_ << 12, y0 = curY_ << 12;
  if (!clip_.isEmpty() && hullInside(x0, y0, cx, cy, x, y)) {
    subdivideInside(x0, y0, cx, cy, x, y, 0);
  } else {
    subdivide(x0, y0, cx, cy, x, y, 0, false);
  }
  curX_ = x >> 12;
  curY_ = y >> 12;
}

bool PathRasterizer::hullOutside(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1) const {
  const int64_t minX = std::min({x0, cx, x1}) >> 12, maxX = std::max({x0, cx, x1}) >> 12;
  const int64_t minY = std::min({y0, cy, y1}) >> 12, maxY = std::max({y0, cy, y1}) >> 12;
  return maxX < walkX0_ || minX > walkX1_ || maxY < walkY0_ || minY > walkY1_;
}

bool PathRasterizer::hullInside(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1) const {
  const int64_t minX = std::min({x0, cx, x1}) >> 12, maxX = std::max({x0, cx, x1}) >> 12;
  const int64_t minY = std::min({y0, cy, y1}) >> 12, maxY = std::max({y0, cy, y1}) >> 12;
  return minX >= walkX0_ && maxX <= walkX1_ && minY >= walkY0_ && maxY <= walkY1_;
}

// `inside`: the hull lies in the walk region, and so do the hulls of all the pieces it splits into.
void PathRasterizer::subdivide(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1, int depth,
                               bool inside) {
  if (inside && !clip_.isEmpty()) {
    subdivideInside(x0, y0, cx, cy, x1, y1, depth);
    return;
  }
  // ends at most one sixteenth apart; the control point may lie a little further out, but not so far
  // that a loop between two close ends would be lost
  const bool flat = within(x0, x1, 1) && within(y0, y1, 1) && within(x0, cx, 2) && within(y0, cy, 2);
  if (flat || depth >= 24) {
    walkTo(x1 >> 12, y1 >> 12);
    return;
  }
  // A piece whose control hull lies wholly beyond the walk region crosses the clip's rows the same
  // number of times as its chord, so the chord stands for it.
  if (!inside && hullOutside(x0, y0, cx, cy, x1, y1)) {
    walkTo(x1 >> 12, y1 >> 12);
    return;
  }
  if (!inside) inside = hullInside(x0, y0, cx, cy, x1, y1);
  const int64_t ax = (x0 + cx) / 2, ay = (y0 + cy) / 2;
  const int64_t bx = (cx + x1) / 2, by = (cy + y1) / 2;
  const int64_t mx = (ax + bx) / 2, my = (ay + by) / 2;
  subdivide(x0, y0, ax, ay, mx, my, depth + 1, inside);
  subdivide(mx, my, bx, by, x1, y1, depth + 1, inside);
}

inline uint16_t PathRasterizer::recordFor(int64_t px, int64_t py) {
  if (py < clip_.y0 || py >= clip_.y1 || px >= clip_.x1) return 0;
  px = std::max<int64_t>(px, clip_.x0);
  const size_t row = size_t(py - clip_.y0);
  uint16_t& cell = cells_[row * size_t(cellStride_) + size_t(px - clip_.x0)];
  if (cell == 0) {
    if (records_ > uint32_t(kMaxRecords)) return 0;  // pool exhausted: the pixel stays untouched
    // grown 64 records at a time and kept between drawings; only what is used gets touched
    if (size_t(records_ + 1) * 16 > words_.size()) growWords();
    std::fill_n(&words_[size_t(records_) * 16], 16, uint16_t(0));
    cell = uint16_t(records_++);
    rowFirst_[row] = std::min(rowFirst_[row], int32_t(px));
    rowLast_[row] = std::max(rowLast_[row], int32_t(px));
  }
  return cell;
}

// Out of line, so that taking a record needs no registers saved for the rare growth.
[[gnu::noinline]] void PathRasterizer::growWords() { words_.resize(words_.size() + 16 * 64); }

// Inline where the walk steps, so that entering a pixel saves and restores no vector registers.
[[gnu::always_inline]] inline void PathRasterizer::enterPixel(int64_t px, int64_t py) {
  const uint16_t record = recordFor(px, py);  // every pixel entered gets its record
  cellWords_ = uint32_t(record) * 16;
  // a pixel whose record the exhausted pool refused is looked up again next time
  cellPx_ = record ? px : INT64_MIN;
  cellPy_ = py;
  cellKey_ = record && px >= 0 && py >= 0 && px <= INT32_MAX && py <= INT32_MAX ? uint64_t(py) << 32 | uint64_t(px)
                                                                                 : kNoCellKey;
  // left of the clip a crossing counts at the first sub-position of the row's first pixel
  cellSubMask_ = px < clip_.x0 ? 0 : 15;
}

inline void PathRasterizer::step(int64_t x, int64_t y, int dir) {
  if (floorDiv16(x) != cellPx_ || floorDiv16(y) != cellPy_) enterPixel(floorDiv16(x), floorDiv16(y));
  if (dir != 0) verticalStep(x, y, dir);
}

// step() for the single steps of curve pieces, whose direction changes too often to branch on:
// a horizontal step toggles nothing, by XOR-ing an empty bit. A pixel without record takes its
// toggles in the reserved record 0, which is never read, the same as dropping them.
inline void PathRasterizer::leafStep(int64_t x, int64_t y, int dir) {
  if (floorDiv16(x) != cellPx_ || floorDiv16(y) != cellPy_) enterPixel(floorDiv16(x), floorDiv16(y));
  leafToggle(x, y, dir);
}

// leafStep once the pixel has been entered
inline void PathRasterizer::leafToggle(int64_t x, int64_t y, int dir) {
  if ((dir != 0) & (dir != prevDir_)) {
    if (prevDir_ != 0) {
      undoLastToggle();  // a turning point is no crossing
    } else {
      firstDir_ = dir;
    }
    prevDir_ = dir;
  }
  const uint32_t index = cellWords_ + uint32_t(x & cellSubMask_);
  const uint16_t bit = uint16_t((0x8000u >> (y & 15)) & (0u - uint32_t(dir != 0)));
  words_[index] ^= bit;
  lastToggle_ = dir != 0 ? index : lastToggle_;
  lastBit_ = dir != 0 ? bit : lastBit_;
}

inline void PathRasterizer::verticalStep(int64_t x, int64_t y, int dir) {
  if (dir != prevDir_) {
    if (prevDir_ != 0) {
      undoLastToggle();  // a turning point is no crossing
    } else {
      firstDir_ = dir;
    }
    prevDir_ = dir;
  }
  if (cellWords_ == 0) {
    lastToggle_ = 0;
    return;
  }
  lastToggle_ = cellWords_ + uint32_t(x & cellSubMask_);
  lastBit_ = uint16_t(1u << (15 - int(y & 15)));
  words_[lastToggle_] ^= lastBit_;
}

// The same splitting as subdivide for a piece inside the walk region, without recursion: the
// second halves wait on a stack while the first halves are split further, so the pieces are
// walked in the same order. At non-negative coordinates (below 2^31, as toFixed keeps them) the
// halving can use 32-bit unsigned arithmetic, where the sum of two still fits and dividing by two
// is a shift that gives the same result.
void PathRasterizer::subdivideInside(int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1,
                                     int depth) {
  const auto fits = [](int64_t v) { return v >= 0 && v <= INT32_MAX; };
  if (fits(x0) && fits(y0) && fits(cx) && fits(cy) && fits(x1) && fits(y1)) {
#if defined(__SSE2__) && defined(__x86_64__)
    splitInsidePacked(uint32_t(x0), uint32_t(y0), uint32_t(cx), uint32_t(cy), uint32_t(x1), uint32_t(y1), depth);
#else
    splitInside<uint32_t>(uint32_t(x0), uint32_t(y0), uint32_t(cx), uint32_t(cy), uint32_t(x1), uint32_t(y1), depth);
#endif
  } else {
    splitInside<int64_t>(x0, y0, cx, cy, x1, y1, depth);
  }
}

template <typename T>
void PathRasterizer::splitInside(T x0, T y0, T cx, T cy, T x1, T y1, int depth) {
  // sixteenths fit 32 bits wherever the 16.16 values do
  using Unit = std::conditional_t<sizeof(T) == 4, int32_t, int64_t>;
  struct Piece {
    T cx, cy, x1, y1;
    int depth;
  };
  Piece pending[32];
  int count = 0;
  const auto unit = [](T v) { return Unit(v >> 12); };
  const auto near = [](Unit d, Unit units) {
    using U = std::make_unsigned_t<Unit>;
    return U(d + units) <= U(2 * units);
  };
  // the walk stands at each piece's start: these are its sixteenths
  Unit ux = Unit(curX_), uy = Unit(curY_);
  // The next piece still to walk becomes the current one (its start is where the last one ended).
  auto takePending = [&] {
    if (count == 0) return false;
    x0 = x1, y0 = y1;
    const Piece& p = pending[--count];
    cx = p.cx, cy = p.cy, x1 = p.x1, y1 = p.y1, depth = p.depth;
    return true;
  };
  // Walks the piece and gives true when it needs no more splitting.
  const auto ends = [&](T x0, T y0, T cx, T cy, T x1, T y1, int depth) {
    const Unit ux1 = unit(x1), uy1 = unit(y1);
    const Unit dx = ux1 - ux, dy = uy1 - uy;
    const bool endNear = near(dx, 1) && near(dy, 1);
    if ((endNear && near(unit(cx) - ux, 2) && near(unit(cy) - uy, 2)) || depth >= 24) {
      if (dx != 0 || dy != 0) {
        if (endNear) {
          leafStep(ux1, uy1, int(dy));  // the one step Bresenham would make
        } else {
          curX_ = ux, curY_ = uy;
          bresenham(ux1, uy1);
        }
        ux = ux1, uy = uy1;
      }
      return true;
    }
    // A piece within one row of sixteenths whose control point lies between its ends in x splits
    // into points that only move along the row, one sixteenth at a time from end to end: the same
    // steps as a straight walk. Likewise within one column, monotone in y.
    const bool row = dy == 0 && unit(cy) == uy && (x0 <= cx) == (cx <= x1);
    const bool column = dx == 0 && unit(cx) == ux && (y0 <= cy) == (cy <= y1);
    if (row || column) {
      // what bresenham does for a run along one axis
      if (row && dx != 0) {
        horizontalRun(ux, uy, ux1);
      } else if (column && dy != 0) {
        verticalRun(ux, uy, uy1);
      }
      ux = ux1, uy = uy1;
      return true;
    }
    return false;
  };
  for (;;) {
    if (ends(x0, y0, cx, cy, x1, y1, depth)) {
      if (!takePending()) break;
      continue;
    }
    // Split until a first half ends; the second half of that split comes next, without a trip
    // through the stack.
    for (;;) {
      const T ax = (x0 + cx) / 2, ay = (y0 + cy) / 2;
      const T bx = (cx + x1) / 2, by = (cy + y1) / 2;
      const T mx = (ax + bx) / 2, my = (ay + by) / 2;
      ++depth;
      if (ends(x0, y0, ax, ay, mx, my, depth)) {
        x0 = mx, y0 = my, cx = bx, cy = by;
        break;
      }
      pending[count++] = {bx, by, x1, y1, depth};
      cx = ax, cy = ay, x1 = mx, y1 = my;
    }
  }
  curX_ = ux, curY_ = uy;
}

#if defined(__SSE2__) && defined(__x86_64__)
// splitInside<uint32_t> with a piece's points in two vectors: its start (x0, y0, x0, y0) and the
// rest (cx, cy, x1, y1). The tests of all four coordinates and the halving of both axes take one
// instruction each, and a piece in the stack is one vector and its depth.
void PathRasterizer::splitInsidePacked(uint32_t x0, uint32_t y0, uint32_t cx, uint32_t cy, uint32_t x1, uint32_t y1,
                                       int depth) {
  __m128i start = _mm_setr_epi32(int32_t(x0), int32_t(y0), int32_t(x0), int32_t(y0));
  __m128i rest = _mm_setr_epi32(int32_t(cx), int32_t(cy), int32_t(x1), int32_t(y1));
  // The pieces waiting, the latest in registers: taking it back waits for no load, and the one
  // below it is loaded while the pieces in between are walked.
  __m128i pendingRest[25];
  int pendingDepth[25];
  int count = 0;
  __m128i topRest = _mm_setzero_si128();
  int topDepth = 0;
  // |d| <= units as an unsigned comparison of d + units with 2 units, made signed by flipping the
  // top bit: control point within 2 sixteenths of the start, end within 1
  const __m128i sign = _mm_set1_epi32(INT32_MIN);
  const __m128i units = _mm_setr_epi32(2, 2, 1, 1);
  const __m128i limits = _mm_xor_si128(_mm_setr_epi32(4, 4, 2, 2), sign);
  // Walks the piece and gives true when it needs no more splitting.
  const auto ends = [&](__m128i start, __m128i rest, int depth) {
    const __m128i from = _mm_srli_epi32(start, 12), to = _mm_srli_epi32(rest, 12);
    const __m128i d = _mm_sub_epi32(to, from);  // sixteenths: control x, y, end x, y
    const int far = _mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_xor_si128(_mm_add_epi32(d, units), sign), limits)));
    // the start and end in sixteenths, taken out of the vectors only where a piece is walked
    const auto at = [&] { return uint64_t(_mm_cvtsi128_si64(from)); };
    const auto end = [&] { return uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(to, to))); };
    if (far == 0 || depth >= 24) {
      const uint64_t a = at(), e = end();
      if (a != e) {
        const int32_t ux = int32_t(uint32_t(a)), uy = int32_t(a >> 32);
        const int32_t ux1 = int32_t(uint32_t(e)), uy1 = int32_t(e >> 32);
        if ((far & 12) == 0) {
          // the one step Bresenham would make; the pixel compared as one packed value
          if (((e >> 4) & 0x0FFFFFFF0FFFFFFFull) != cellKey_) enterPixel(ux1 >> 4, uy1 >> 4);
          leafToggle(ux1, uy1, uy1 - uy);
        } else {
          curX_ = ux, curY_ = uy;
          bresenham(ux1, uy1);
        }
      }
      return true;
    }
    // rows and columns as in splitInside: which differences are 0, and on which axes the control
    // point lies between the ends (the signs of cx - x0 and x1 - cx agree)
    const int zero = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d, _mm_setzero_si128())));
    // neither both y differences 0 (bits 1 and 3) nor both x ones (bits 0 and 2): most pieces. The
    // masks that have one of the pairs are 5, 7, 10, 11, 13, 14 and 15, one bit each in 0xECA0.
    if (((0xECA0u >> zero) & 1) == 0) return false;
    const int signs = _mm_movemask_ps(_mm_castsi128_ps(_mm_sub_epi32(rest, _mm_unpacklo_epi64(start, rest))));
    const int turns = signs ^ (signs >> 2);
    const bool row = (zero & 10) == 10 && (turns & 1) == 0;
    if (!row && !((zero & 5) == 5 && (turns & 2) == 0)) return false;
    const uint64_t a = at(), e = end();
    const int32_t ux = int32_t(uint32_t(a)), uy = int32_t(a >> 32);
    if (row) {
      if ((zero & 4) == 0) horizontalRun(ux, uy, int32_t(uint32_t(e)));
    } else if ((zero & 8) == 0) {
      verticalRun(ux, uy, int32_t(e >> 32));
    }
    return true;
  };
  for (;;) {
    if (ends(start, rest, depth)) {
      if (count == 0) break;
      start = _mm_shuffle_epi32(rest, _MM_SHUFFLE(3, 2, 3, 2));
      --count;
      rest = topRest;
      depth = topDepth;
      topRest = pendingRest[count];
      topDepth = pendingDepth[count];
      continue;
    }
    // split until a first half ends; the second half of that split comes next
    for (;;) {
      const __m128i halves = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi64(start, rest), rest), 1);  // a, b
      const __m128i middle =
          _mm_srli_epi32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 0, 3, 2))), 1);  // m, m
      const __m128i first = _mm_unpacklo_epi64(halves, middle), second = _mm_unpackhi_epi64(halves, rest);
      ++depth;
      if (ends(start, first, depth)) {
        start = middle, rest = second;
        break;
      }
      pendingRest[count] = topRest;
      pendingDepth[count] = topDepth;
      topRest = second;
      topDepth = depth;
      ++count;
      rest = first;
    }
  }
  curX_ = int64_t(x1 >> 12), curY_ = int64_t(y1 >> 12);
}
#endif

void PathRasterizer::walkTo(int64_t tx, int64_t ty) {
  if (clip_.isEmpty()) {
    curX_ = tx, curY_ = ty;
    return;
  }
  const bool inside = [&] {
    const auto in = [&](int64_t x, int64_t y) { return x >= walkX0_ && x <= walkX1_ && y >= walkY0_ && y <= walkY1_; };
    return in(curX_, curY_) && in(tx, ty);
  }();
  if (inside) {
    bresenham(tx, ty);
  } else {
    walkClipped(curX_, curY_, tx, ty);
  }
  curX_ = tx, curY_ = ty;
}

// Cuts the segment at the borders of the walk region and walks each piece with its ends pulled
// onto the region: a piece beyond the left border runs down that border (its crossings still count
// for the row), pieces above, below or right of the region run along borders the clip never sees.
void PathRasterizer::walkClipped(int64_t ax, int64_t ay, int64_t bx, int64_t by) {
  std::vector<double> cuts = {0.0, 1.0};
  const double dx = double(bx - ax), dy = double(by - ay);
  for (int64_t border : {walkX0_, walkX1_})
    if (dx != 0) cuts.push_back((double(border) - double(ax)) / dx);
  for (int64_t border : {walkY0_, walkY1_})
    if (dy != 0) cuts.push_back((double(border) - double(ay)) / dy);
  std::sort(cuts.begin(), cuts.end());
  const auto clampX = [&](double v) { return std::clamp<int64_t>(std::llround(v), walkX0_, walkX1_); };
  const auto clampY = [&](double v) { return std::clamp<int64_t>(std::llround(v), walkY0_, walkY1_); };
  // the walk itself starts where the previous piece ended
  curX_ = clampX(double(ax));
  curY_ = clampY(double(ay));
  for (double t : cuts) {
    if (t <= 0.0 || t > 1.0) continue;
    const int64_t px = t == 1.0 ? std::clamp(bx, walkX0_, walkX1_) : clampX(double(ax) + dx * t);
    const int64_t py = t == 1.0 ? std::clamp(by, walkY0_, walkY1_) : clampY(double(ay) + dy * t);
    bresenham(px, py);
    curX_ = px, curY_ = py;
  }
}

// A straight run along one axis makes the same steps as Bresenham, taken a pixel at a time: a
// horizontal run only enters pixels; a vertical one toggles, in each pixel it crosses, one word's
// bits for all the sub-scanlines it arrives at there.
void PathRasterizer::horizontalRun(int64_t x, int64_t y, int64_t bx) {
  const int64_t py = floorDiv16(y);
  const int64_t last = floorDiv16(bx);
  const int64_t sx = bx > x ? 1 : -1;
  for (int64_t px = floorDiv16(x + sx);; px += sx) {
    if (px != cellPx_ || py != cellPy_) enterPixel(px, py);
    if (px == last) return;
  }
}

void PathRasterizer::verticalRun(int64_t x, int64_t y, int64_t by) {
  const int sy = by > y ? 1 : -1;
  const int64_t px = floorDiv16(x);
  while (y != by) {
    const int64_t first = y + sy;  // the first sub-scanline arrived at in this pixel
    const int64_t py = floorDiv16(first);
    const int64_t end = sy > 0 ? std::min(by, py * 16 + 15) : std::max(by, py * 16);
    if (px != cellPx_ || py != cellPy_) enterPixel(px, py);
    if (sy != prevDir_) {  // only the run's first step can turn
      if (prevDir_ != 0) {
        undoLastToggle();
      } else {
        firstDir_ = sy;
      }
      prevDir_ = sy;
    }
    if (cellWords_ == 0) {
      lastToggle_ = 0;
    } else {
      const int lo = int(std::min(first, end) & 15), hi = int(std::max(first, end) & 15);
      const uint32_t bits = ((1u << (hi - lo + 1)) - 1) << (15 - hi);
      lastToggle_ = cellWords_ + uint32_t(x & cellSubMask_);
      lastBit_ = uint16_t(1u << (15 - int(end & 15)));
      words_[lastToggle_] ^= uint16_t(bits);
    }
    y = end;
  }
}

void PathRasterizer::bresenham(int64_t bx, int64_t by) {
  int64_t x = curX_, y = curY_;
  const int64_t adx = std::llabs(bx - x), ady = std::llabs(by - y);
  const int sx = bx > x ? 1 : -1, sy = by > y ? 1 : -1;
  if (ady == 0) {
    if (adx != 0) horizontalRun(x, y, bx);
    return;
  }
  if (adx == 0) return verticalRun(x, y, by);
  if (adx >= ady) {
    int64_t err = adx / 2;
    for (int64_t i = 0; i < adx; ++i) {
      x += sx;
      err -= ady;
      int dir = 0;
      if (err < 0) {
        err += adx;
        y += sy;
        dir = sy;
      }
      step(x, y, dir);
    }
  } else {
    int64_t err = ady / 2;
    for (int64_t i = 0; i < ady; ++i) {
      y += sy;
      err -= adx;
      if (err < 0) {
        err += ady;
        x += sx;
      }
      step(x, y, sy);
    }
  }
}


void PathRasterizer::addPath(const GlyphPath& path) {
  for (const GlyphPath::Command& c : path.commands()) {
    switch (c.op) {
      case GlyphPath::Op::MoveTo:
        moveTo(toFixed(c.x), toFixed(c.y));
        break;
      case GlyphPath::Op::LineTo:
        lineTo(toFixed(c.x), toFixed(c.y));
        break;
      case GlyphPath::Op::QuadTo:
        quadTo(toFixed(c.cx), toFixed(c.cy), toFixed(c.x), toFixed(c.y));
        break;
      case GlyphPath::Op::Close:
        closeContour();
        break;
      case GlyphPath::Op::CurveClose:
        if (contourOpen_) quadTo(toFixed(c.x), toFixed(c.y), int32_t(startX_ << 12), int32_t(startY_ << 12));
        closeContour();
        break;
    }
  }
}

void PathRasterizer::addPath(const FixedCommand* begin, const FixedCommand* end) {
  for (const FixedCommand* c = begin; c != end; ++c) {
    switch (c->op) {
      case GlyphPath::Op::MoveTo:
        moveTo(c->x, c->y);
        break;
      case GlyphPath::Op::LineTo:
        lineTo(c->x, c->y);
        break;
      case GlyphPath::Op::QuadTo:
        quadTo(c->cx, c->cy, c->x, c->y);
        break;
      case GlyphPath::Op::Close:
        closeContour();
        break;
      case GlyphPath::Op::CurveClose:
        if (contourOpen_) quadTo(c->x, c->y, int32_t(startX_ << 12), int32_t(startY_ << 12));
        closeContour();
        break;
    }
  }
}

void PathRasterizer::addPathInside(const FixedCommand* begin, const FixedCommand* end) {
  // what moveTo, lineTo, quadTo and closeContour do once they have found the walk region holds them
  const auto lineInside = [&](int64_t tx, int64_t ty) {
    bresenham(tx, ty);
    curX_ = tx, curY_ = ty;
  };
  const auto quadInside = [&](int32_t cx, int32_t cy, int32_t x, int32_t y) {
    subdivideInside(curX_ << 12, curY_ << 12, cx, cy, x, y, 0);
    curX_ = x >> 12, curY_ = y >> 12;
  };
  const auto close = [&] {
    if (!contourOpen_) return;
    lineInside(startX_, startY_);
    if (prevDir_ != 0 && firstDir_ != 0 && prevDir_ != firstDir_) undoLastToggle();
    contourOpen_ = false;
  };
  for (const FixedCommand* c = begin; c != end; ++c) {
    switch (c->op) {
      case GlyphPath::Op::MoveTo:
        close();
        moveTo(c->x, c->y);
        break;
      case GlyphPath::Op::LineTo:
        if (!contourOpen_) moveTo(c->x, c->y);
        lineInside(c->x >> 12, c->y >> 12);
        break;
      case GlyphPath::Op::QuadTo:
        if (!contourOpen_) moveTo(c->cx, c->cy);
        quadInside(c->cx, c->cy, c->x, c->y);
        break;
      case GlyphPath::Op::Close:
        close();
        break;
      case GlyphPath::Op::CurveClose:
        if (contourOpen_) quadInside(c->x, c->y, int32_t(startX_ << 12), int32_t(startY_ << 12));
        close();
        break;
    }
  }
}

bool PathRasterizer::walksExactly(int64_t minX, int64_t minY, int64_t maxX, int64_t maxY) const {
  if (clip_.isEmpty() || minX < 0 || minY < 0) return false;
  return (minX >> 12) >= walkX0_ && (maxX >> 12) <= walkX1_ && (minY >> 12) >= walkY0_ && (maxY >> 12) <= walkY1_;
}

bool PathRasterizer::addToggles(const PixelToggles& toggles, int32_t ox, int32_t oy) {
  if (clip_.isEmpty()) return true;
  if (contourOpen_) closeContour();  // as the shape's first move would
  if (recordsUsed() + toggles.pixels.size() > size_t(kMaxRecords)) return false;
  for (const PixelToggles::Pixel& p : toggles.pixels) {
    const int64_t px = int64_t(ox) + p.dx, py = int64_t(oy) + p.dy;
    const uint16_t record = recordFor(px, py);
    if (record == 0) continue;
    uint16_t* words = &words_[size_t(record) * 16];
    if (px < clip_.x0) {
      uint16_t all = 0;  // every crossing left of the clip counts at sub-position 0
      for (uint16_t w : p.words) all ^= w;
      words[0] ^= all;
    } else {
      for (int i = 0; i < 16; ++i) words[i] ^= p.words[size_t(i)];
    }
  }
  cellPx_ = cellPy_ = INT64_MIN;
  cellKey_ = kNoCellKey;
  return true;
}

void PathRasterizer::collectToggles(PixelToggles& out) {
  if (contourOpen_) closeContour();
  out.pixels.clear();
  for (int32_t y = clip_.y0; y < clip_.y1; ++y) {
    const size_t row = size_t(y - clip_.y0);
    if (rowFirst_.empty() || rowFirst_[row] > rowLast_[row]) continue;
    const uint16_t* cells = &cells_[row * size_t(cellStride_)];
    for (int32_t x = rowFirst_[row]; x <= rowLast_[row]; ++x) {
      const uint16_t cell = cells[x - clip_.x0];
      if (cell == 0) continue;
      PixelToggles::Pixel p{int16_t(x - clip_.x0), int16_t(y - clip_.y0), {}};
      std::copy_n(&words_[size_t(cell) * 16], 16, p.words.begin());
      out.pixels.push_back(p);
    }
  }
}

}  // namespace soniqa
