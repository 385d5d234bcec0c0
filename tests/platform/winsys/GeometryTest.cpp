// Work-area clamping and the adjust step, on given monitors.
#include <gtest/gtest.h>

#include "platform/winsys/Geometry.h"

namespace platform::winsys {
namespace {

// These tests give the placement functions fixed rectangles and compare exact results, so they
// need no window or screen. Clamping keeps a rectangle's size while it fits and cuts it to the
// area when it does not: 1200 to 1400 becomes 1080 to 1280, but 1600 wide becomes 1280. The adjust
// plan builds on the same idea, listing the placements to apply in order and the rectangle to
// remember.
TEST(ClampInto, MovesIntoTheWorkAreaOrSpansIt) {
  const WinRect work{0, 0, 1280, 1000};
  struct Case {
    const char* name;
    WinRect in, expected;
  } cases[] = {
      {"inside stays", {40, 40, 240, 106}, {40, 40, 240, 106}},
      {"left of the area", {-50, 10, 150, 76}, {0, 10, 200, 76}},
      {"right of the area", {1200, 10, 1400, 76}, {1080, 10, 1280, 76}},
      {"above", {10, -30, 210, 36}, {10, 0, 210, 66}},
      {"below", {10, 990, 210, 1056}, {10, 934, 210, 1000}},
      {"wider than the area", {-100, 10, 1500, 76}, {0, 10, 1280, 76}},
      {"taller than the area", {10, -5, 210, 1200}, {10, 0, 210, 1000}},
  };
  for (const Case& c : cases) EXPECT_EQ(clampInto(c.in, work), c.expected) << c.name;
}

TEST(NearestWorkArea, LargestOverlapElseShortestDistance) {
  const std::vector<WinRect> monitors = {{0, 0, 1000, 800}, {1000, 0, 2000, 800}};
  const std::vector<WinRect> work = {{0, 0, 1000, 770}, {1000, 30, 2000, 800}};
  // Overlap decides first: 100 columns on the left monitor against 300 on the right. The result
  // points into `work`, at the index of the chosen monitor.
  EXPECT_EQ(nearestWorkArea({900, 10, 1300, 76}, monitors, work), &work[1]);
  EXPECT_EQ(nearestWorkArea({800, 10, 1050, 76}, monitors, work), &work[0]);
  // No overlap here, so distance decides: 500 from the right monitor, 1500 from the left.
  EXPECT_EQ(nearestWorkArea({2500, 10, 2700, 76}, monitors, work), &work[1]);
  EXPECT_EQ(nearestWorkArea({0, 0, 1, 1}, {}, {}), nullptr);
}

TEST(PlanAdjust, ResizesInPlaceThenMovesOntoTheMonitor) {
  const WinRect work{0, 0, 1280, 1000};
  // a long text near the right edge: first widen in place, then move left
  AdjustPlan plan = planAdjust({1000, 100, 1200, 166}, 380, 66, work, {});
  ASSERT_EQ(plan.placements.size(), 2u);
  EXPECT_EQ(plan.placements[0], (WinRect{1000, 100, 1380, 166}));
  // Widening to 380 ends at 1380, which is 100 past the area, so the second step moves left by
  // 100.
  EXPECT_EQ(plan.placements[1], (WinRect{900, 100, 1280, 166}));
  // The place before the adjustment is what gets remembered.
  EXPECT_EQ(plan.cachedRect, (WinRect{1000, 100, 1200, 166}));

  // room enough: one resize
  plan = planAdjust({100, 100, 300, 166}, 250, 66, work, {});
  EXPECT_EQ(plan.placements, (std::vector<WinRect>{{100, 100, 350, 166}}));
}

TEST(PlanAdjust, AtThePreferredSizeItReturnsToTheRememberedPlace) {
  const WinRect work{0, 0, 1280, 1000};
  const WinRect remembered{500, 500, 700, 566};
  // The size is already 200 by 66, so the plan goes back to `remembered`.
  AdjustPlan plan = planAdjust({100, 100, 300, 166}, 200, 66, work, remembered);
  EXPECT_EQ(plan.placements.back(), remembered);
  EXPECT_EQ(plan.cachedRect, remembered);
  // remembered is where it already is: nothing moves
  plan = planAdjust({100, 100, 300, 166}, 200, 66, work, {100, 100, 300, 166});
  EXPECT_TRUE(plan.placements.empty());
}

}  // namespace
}  // namespace platform::winsys
