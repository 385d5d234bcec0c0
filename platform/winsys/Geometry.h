// Window rectangles in screen coordinates and the placement rules of the identifier's windows:
// clamping into a monitor's work area and the "adjust" step towards the preferred size.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::winsys {

struct WinRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const WinRect&) const = default;
};

// Moves the rectangle fully into the work area, keeping its size unless it does not fit: a
// rectangle wider (taller) than the area gets the area's left and right (top and bottom).
WinRect clampInto(const WinRect& rect, const WinRect& workArea);

// The work area of the monitor nearest to the rectangle (largest overlap, else shortest distance).
const WinRect* nearestWorkArea(const WinRect& rect, const std::vector<WinRect>& monitors,
                               const std::vector<WinRect>& workAreas);

// The one or two placements "adjust" makes, in order: a resize in place, then the move.
struct AdjustPlan {
  std::vector<WinRect> placements;
  WinRect cachedRect;  // the window rectangle remembered for the next adjust
};
AdjustPlan planAdjust(const WinRect& normal, int32_t preferredWidth, int32_t preferredHeight,
                      const WinRect& workArea, const WinRect& cachedRect);

}  // namespace platform::winsys
