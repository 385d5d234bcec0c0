/*
 * Works out window positions by arithmetic alone, without calling the window system. Right and
 * bottom edges lie one past the last pixel. Clamping handles each axis separately, and planAdjust
 * builds on it to return steps that the caller must carry out in order, with the rectangle to pass
 * in next time.
 */
#include "platform/winsys/Geometry.h"

#include <algorithm>
#include <cstdlib>

namespace platform::winsys {

namespace {

// One axis of the clamp: [lo, hi) into [areaLo, areaHi).
void clampAxis(int32_t& lo, int32_t& hi, int32_t areaLo, int32_t areaHi) {
  if (areaHi - areaLo < hi - lo) {
    lo = areaLo, hi = areaHi;
  } else if (lo < areaLo) {
    hi += areaLo - lo, lo = areaLo;
  } else if (hi > areaHi) {
    // lo moves first because it needs the old hi: 1800..2000 in 0..1920 becomes 1720..1920.
    lo -= hi - areaHi, hi = areaHi;
  }
}

int64_t overlap(const WinRect& a, const WinRect& b) {
  const int64_t w = int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
  const int64_t h = int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  // Both sides are tested, since two negative ones would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

int64_t distance(const WinRect& a, const WinRect& b) {
  const int64_t dx = std::max<int64_t>({0, int64_t(b.left) - a.right, int64_t(a.left) - b.right});
  const int64_t dy = std::max<int64_t>({0, int64_t(b.top) - a.bottom, int64_t(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

WinRect clampInto(const WinRect& rect, const WinRect& area) {
  WinRect r = rect;
  clampAxis(r.left, r.right, area.left, area.right);
  clampAxis(r.top, r.bottom, area.top, area.bottom);
  return r;
}

const WinRect* nearestWorkArea(const WinRect& rect, const std::vector<WinRect>& monitors,
                               const std::vector<WinRect>& workAreas) {
  const WinRect* best = nullptr;
  int64_t bestOverlap = -1, bestDistance = 0;
  for (size_t i = 0; i < monitors.size() && i < workAreas.size(); ++i) {
    const int64_t o = overlap(rect, monitors[i]);
    const int64_t d = distance(rect, monitors[i]);
    // Distance decides only while nothing overlaps; equal overlaps keep the earlier monitor. The
    // -1 start lets the first monitor win.
    if (o > bestOverlap || (o == 0 && bestOverlap == 0 && d < bestDistance)) {
      best = &workAreas[i];
      bestOverlap = o;
      bestDistance = d;
    }
  }
  return best;
}

AdjustPlan planAdjust(const WinRect& normal, int32_t preferredWidth, int32_t preferredHeight,
                      const WinRect& workArea, const WinRect& cachedRect) {
  AdjustPlan plan;
  WinRect r = clampInto({normal.left, normal.top, normal.left + preferredWidth, normal.top + preferredHeight}, workArea);
  // at the preferred size already: go back to where the window was before the last adjust
  if (r == normal) {
    r = cachedRect;
    plan.cachedRect = cachedRect;
  } else {
    plan.cachedRect = normal;
  }
  WinRect placed = normal;
  if (r.left != normal.left || r.top != normal.top) {
    // With normal {1500,100,1900,400}, preferred 600 x 300 and a work area 1920 wide, this gives
    // {1500,100,2100,400}, then the move to {1320,100,1920,400}.
    placed = {normal.left, normal.top, normal.left + r.width(), normal.top + r.height()};
    plan.placements.push_back(placed);  // resize in place first
  }
  if (!(placed == r)) plan.placements.push_back(r);
  return plan;
}

}  // namespace platform::winsys
