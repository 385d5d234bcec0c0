// Damage regions: unions and XORs enumerated band by band, row merging, emptiness.
#include <gtest/gtest.h>

#include "identifier/skin/GridRegion.h"

namespace soniqa {
namespace {

GridRegion rect(int x0, int y0, int x1, int y1) {
  GridRegion r;
  r.setRect(x0, y0, x1, y1);
  return r;
}

using Rects = std::vector<Rect>;

TEST(GridRegion, EmptyAndInvertedRectanglesGiveEmptyRegions) {
  // In turn: no width, no height, x edges swapped, y edges swapped. Swapped edges are not put in
  // order but count as empty.
  for (const Rect& r : {Rect{0, 0, 0, 5}, Rect{0, 0, 5, 0}, Rect{5, 5, 1, 9}, Rect{3, 9, 8, 2}}) {
    GridRegion g;
    g.setRect(r);
    EXPECT_TRUE(g.isEmpty());
    EXPECT_TRUE(g.rectangles().empty());
  }
  EXPECT_TRUE(GridRegion().isEmpty());
  GridRegion g = rect(1, 2, 3, 4);
  // Uniting with an empty region must leave the existing rectangle and its edges alone.
  g.unite(GridRegion());
  EXPECT_EQ(g.rectangles(), (Rects{{1, 2, 3, 4}}));
}

// Each distinct y edge can start a new band. In "overlapping" the edges 0, 5, 10 and 15 give three
// bands, and in the middle one the runs 0..10 and 5..15 join to 0..15. Edges are half-open, so
// parts that meet at x = 5 share no pixel and still merge into one run.
TEST(GridRegion, UnionsAreEnumeratedBandsTopToBottomRunsLeftToRight) {
  struct Case {
    const char* name;
    std::vector<Rect> parts;
    Rects expected;
  } cases[] = {
      {"overlapping", {{0, 0, 10, 10}, {5, 5, 15, 15}}, {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}},
      {"side by side merge", {{0, 0, 5, 5}, {5, 0, 10, 5}}, {{0, 0, 10, 5}}},
      {"stacked rows merge", {{0, 0, 5, 5}, {0, 5, 5, 9}}, {{0, 0, 5, 9}}},
      {"apart in one band", {{0, 0, 2, 2}, {4, 0, 6, 2}}, {{0, 0, 2, 2}, {4, 0, 6, 2}}},
      {"contained", {{0, 0, 10, 10}, {2, 2, 4, 4}}, {{0, 0, 10, 10}}},
      {"cross", {{4, 0, 6, 10}, {0, 4, 10, 6}}, {{4, 0, 6, 4}, {0, 4, 10, 6}, {4, 6, 6, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridRegion g;
    for (const Rect& r : c.parts) g.unite(r);
    // Compares the vectors element by element, so the order of the rectangles is checked along
    // with their edges.
    EXPECT_EQ(g.rectangles(), c.expected);
  }
}

TEST(GridRegion, ToggleKeepsOnlyWhatOneSideCovers) {
  GridRegion g = rect(0, 0, 100, 10);
  g.toggle(rect(0, 0, 120, 10));  // a layer widened by 20
  // The common part 0..100 cancels out and only the added strip remains to be redrawn.
  EXPECT_EQ(g.rectangles(), (Rects{{100, 0, 120, 10}}));

  GridRegion h = rect(0, 0, 10, 10);
  h.toggle(rect(5, 5, 15, 15));
  // In the band 5..10 both sides cover x from 5 to 10, so that piece drops out and leaves a run on
  // either side of it.
  EXPECT_EQ(h.rectangles(), (Rects{{0, 0, 10, 5}, {0, 5, 5, 10}, {10, 5, 15, 10}, {5, 10, 15, 15}}));
}

TEST(GridRegion, ToggleOfItselfLeavesNothingSet) {
  GridRegion g = rect(2, 3, 8, 9);
  g.toggle(rect(2, 3, 8, 9));
  EXPECT_TRUE(g.rectangles().empty());
  EXPECT_TRUE(g.isEmpty());  // every row became equal, so the y breakpoints went too
  EXPECT_FALSE(g.contains(4, 4));
}

TEST(GridRegion, EqualNeighbouringRowsAreMerged) {
  GridRegion g;
  // Ten strips of height 5, stacked without gaps. Unmerged they would leave eleven y edges; since
  // every row has the same runs, only the outer two may stay.
  for (int y = 0; y < 50; y += 5) g.unite(Rect{0, y, 10, y + 5});
  EXPECT_EQ(g.ys(), (std::vector<int32_t>{0, 50}));
  EXPECT_EQ(g.rectangles(), (Rects{{0, 0, 10, 50}}));
}

TEST(GridRegion, ContainsMatchesTheRectangles) {
  GridRegion g;
  // The first two overlap, the third shares only a row with the second, and the last is a single
  // pixel far from the rest.
  const Rects parts = {{3, 1, 9, 4}, {0, 2, 5, 7}, {7, 6, 12, 8}, {20, 20, 21, 21}};
  for (const Rect& r : parts) g.unite(r);
  const Rects out = g.rectangles();
  // Runs from one pixel before the smallest edge to beyond the largest, so points outside all
  // parts are tested too.
  for (int y = -1; y < 25; ++y)
    for (int x = -1; x < 25; ++x) {
      // Three answers have to agree for each point: the original parts, the enumerated rectangles,
      // and contains() itself.
      bool inParts = false, inOut = false;
      for (const Rect& r : parts) inParts |= r.contains(x, y);
      for (const Rect& r : out) inOut |= r.contains(x, y);
      ASSERT_EQ(inParts, inOut) << x << "," << y;
      ASSERT_EQ(g.contains(x, y), inParts) << x << "," << y;
    }
  // and the rectangles do not overlap
  for (size_t i = 0; i < out.size(); ++i)
    for (size_t j = i + 1; j < out.size(); ++j) EXPECT_TRUE(out[i].intersected(out[j]).isEmpty());
}

}  // namespace
}  // namespace soniqa
