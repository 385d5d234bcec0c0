#include "identifier/skin/PathRasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace soniqa {

namespace {

constexpr int kSub = 16;  // sub-samples per pixel and axis
// How far outside the clip the walk follows segments exactly, in sixteenths of a pixel. Beyond it
// segments are cut at the border and run along it, which keeps every crossing the clip can see but
// bounds the work a huge outline costs.
constexpr int64_t kWalkMargin = 64 * kSub;
constexpr int64_t kMaxCells = int64_t(1) << 26;

int64_t floorDiv16(int64_t v) { return v >> 4; }  // arithmetic shift: floor for negatives too

}  // namespace

const std::array<uint8_t, 65536>& bitCounts() {
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    for (uint32_t v = 0; v < 65536; ++v) t[v] = uint8_t(std::popcount(v));
    return t;
  }();
  return table;
}

int32_t PathRasterizer::toFixed(float v) {
  constexpr float kLimit = 32767.0f;  // pixels; keeps 16.16 values inside 32 bits
  if (!(v == v)) return 0;            // NaN
  return int32_t(std::lround(std::clamp(v, -kLimit, kLimit) * 65536.0f));
}

bool PathRasterizer::begin(const Rect& clip) {
  clip_ = {};
  cells_.clear();
  records_.assign(1, Record{});
  records_.reserve(1024);
  cellPx_ = cellPy_ = INT64_MIN;
  cellRecord_ = 0;
  contourOpen_ = false;
  prevDir_ = firstDir_ = 0;
  lastToggle_ = {};
  if (clip.isEmpty()) return false;
  const int64_t width = int64_t(clip.x1) - clip.x0, height = int64_t(clip.y1) - clip.y0;
  cellStride_ = (width + 3) & ~int64_t(3);  // rows padded to 8 bytes
  if (cellStride_ * height > kMaxCells) return false;
  cells_.assign(size_t(cellStride_ * height), 0);
  clip_ = clip;
  walkX0_ = int64_t(clip.x0) * kSub - kWalkMargin;
  walkY0_ = int64_t(clip.y0) * kSub - kWalkMargin;
  walkX1_ = int64_t(clip.x1) * kSub + kWalkMargin;
  walkY1_ = int64_t(clip.y1) * kSub + kWalkMargin;
  return true;
}

void PathRasterizer::moveTo(int32_t x, int32_t y) {
  if (contourOpen_) closeContour();
  curX_ = startX_ = x >> 12;
  curY_ = startY_ = y >> 12;
  contourOpen_ = true;
  prevDir_ = firstDir_ = 0;
  lastToggle_ = {};
}

void PathRasterizer::lineTo(int32_t x, int32_t y) {
  if (!contourOpen_) moveTo(x, y);
  walkTo(x >> 12, y >> 12);
}

void PathRasterizer::closeContour() {
  if (!contourOpen_) return;
  walkTo(startX_, startY_);
  // the start point is a turning point when the contour leaves it the other way it arrived
  if (prevDir_ != 0 && firstDir_ != 0 && prevDir_ != firstDir_) undo(lastToggle_);
  contourOpen_ = false;
}

void PathRasterizer::quadTo(int32_t cx, int32_t cy, int32_t x, int32_t y) {
  if (!contourOpen_) moveTo(cx, cy);
  // work in 16.16 so the midpoints keep their precision
  const int64_t x0 = curX_ << 12, y0 = curY_ << 12;
  subdivide(x0, y0, cx, cy, x, y, 0, hullInside(x0, y0, cx, cy, x, y));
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
  // ends at most one sixteenth apart; the control point may lie a little further out, but not so far
  // that a loop between two close ends would be lost
  const auto within = [](int64_t a, int64_t b, int64_t units) { return std::llabs((a >> 12) - (b >> 12)) <= units; };
  const bool flat = within(x0, x1, 1) && within(y0, y1, 1) && within(x0, cx, 2) && within(y0, cy, 2);
  if (flat || depth >= 24) {
    if (inside && !clip_.isEmpty()) {
      bresenham(x1 >> 12, y1 >> 12);
      curX_ = x1 >> 12, curY_ = y1 >> 12;
    } else {
      walkTo(x1 >> 12, y1 >> 12);
    }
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

void PathRasterizer::bresenham(int64_t bx, int64_t by) {
  int64_t x = curX_, y = curY_;
  const int64_t adx = std::llabs(bx - x), ady = std::llabs(by - y);
  const int sx = bx > x ? 1 : -1, sy = by > y ? 1 : -1;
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

uint16_t PathRasterizer::recordFor(int64_t px, int64_t py) {
  if (py < clip_.y0 || py >= clip_.y1 || px >= clip_.x1) return 0;
  px = std::max<int64_t>(px, clip_.x0);
  uint16_t& cell = cells_[size_t((py - clip_.y0) * cellStride_ + (px - clip_.x0))];
  if (cell == 0) {
    if (records_.size() > size_t(kMaxRecords)) return 0;  // pool exhausted: the pixel stays untouched
    cell = uint16_t(records_.size());
    records_.push_back(Record{});
  }
  return cell;
}

void PathRasterizer::step(int64_t x, int64_t y, int dir) {
  const int64_t px = floorDiv16(x), py = floorDiv16(y);
  if (px != cellPx_ || py != cellPy_) {
    cellRecord_ = recordFor(px, py);  // every pixel entered gets its record
    // a pixel whose record the exhausted pool refused is looked up again next time
    cellPx_ = cellRecord_ ? px : INT64_MIN;
    cellPy_ = py;
  }
  if (dir != 0) verticalStep(x, y, dir, cellRecord_);
}

void PathRasterizer::verticalStep(int64_t x, int64_t y, int dir, uint16_t record) {
  if (prevDir_ != 0 && dir != prevDir_) undo(lastToggle_);  // a turning point is no crossing
  if (firstDir_ == 0) firstDir_ = dir;
  prevDir_ = dir;
  lastToggle_ = {};
  const int64_t px = floorDiv16(x);
  if (record == 0) return;
  // left of the clip a crossing counts at the first sub-position of the row's first pixel
  const uint8_t subPosition = px < clip_.x0 ? 0 : uint8_t(x & 15);
  const uint16_t bit = uint16_t(1u << (15 - int(y & 15)));
  records_[record][subPosition] ^= bit;
  lastToggle_ = {record, subPosition, bit};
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

template <typename Sink>
void PathRasterizer::forEachCoverage(const Rect& rect, Sink sink) {
  if (contourOpen_) closeContour();
  const auto& counts = bitCounts();
  const Rect area = rect.intersected(clip_);
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    const bool rowInClip = y >= area.y0 && y < area.y1;
    uint16_t s = 0;
    // pixels of the clip row left of the rectangle still carry the running state
    const int32_t from = rowInClip ? clip_.x0 : rect.x1;
    for (int32_t x = std::min(from, rect.x0); x < rect.x1; ++x) {
      uint8_t coverage = 0;
      if (rowInClip && x >= clip_.x0 && x < clip_.x1) {
        const uint16_t cell = cells_[size_t((y - clip_.y0) * cellStride_ + (x - clip_.x0))];
        if (cell != 0) {
          unsigned sum = 0;
          for (uint16_t word : records_[cell]) {
            s ^= word;
            sum += counts[s];
          }
          coverage = sum >= 256 ? 255 : uint8_t(sum);
        } else {
          coverage = s != 0 ? 255 : 0;
        }
      }
      if (x >= rect.x0) sink(x, y, coverage);
    }
  }
}

void PathRasterizer::toMask(Mask8& mask, const Rect& rect) {
  if (!mask.hasStorage()) return;
  const Rect r = rect.intersected(mask.rect());
  if (r.isEmpty()) return;
  forEachCoverage(r, [&](int32_t x, int32_t y, uint8_t c) { mask.row8(y)[x - mask.rect().x0] = c; });
}

void PathRasterizer::toBitmap(Bitmap32& bitmap, const Rect& rect, uint32_t colour) {
  if (!bitmap.hasStorage()) return;
  const Rect r = rect.intersected(bitmap.rect()).intersected(clip_);
  if (r.isEmpty()) return;
  forEachCoverage(r, [&](int32_t x, int32_t y, uint8_t c) {
    if (c == 0) return;
    uint32_t& d = bitmap.row32(y)[x - bitmap.rect().x0];
    d = over(d, tint(c, colour));
  });
}

}  // namespace soniqa
