/*
 * Keeps a pixel set as a grid of bits over sorted breakpoints and combines two such sets cell by
 * cell. unite and toggle both go through combine, which lays the two grids over each other on
 * merged axes, applies the bit operation to each cell and folds equal neighbouring rows together.
 * rectangles and contains read the result back through the same cell numbering, in which index 0
 * lies before the first breakpoint.
 */
#include "identifier/skin/GridRegion.h"

#include <algorithm>
#include <iterator>

namespace soniqa {

namespace {

std::vector<int32_t> mergedBreakpoints(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  std::vector<int32_t> out;
  out.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// For each cell of the merged axis, the index of the operand's cell that covers it.
std::vector<size_t> cellMap(const std::vector<int32_t>& merged, const std::vector<int32_t>& own) {
  std::vector<size_t> map(merged.size() + 1);
  map[0] = 0;
  size_t k = 0;
  // Both lists are sorted, so k just moves forward. With merged {0, 5, 10} and own {0, 10} the map
  // is {0, 1, 1, 2}: the split at 5 leaves both halves in own cell 1.
  for (size_t i = 0; i < merged.size(); ++i) {
    while (k < own.size() && own[k] <= merged[i]) ++k;
    map[i + 1] = k;
  }
  return map;
}

}  // namespace

void GridRegion::clear() {
  xs_.clear();
  ys_.clear();
  cells_.assign(1, 0);
}

void GridRegion::setRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  clear();
  // An empty or inverted rectangle leaves the region empty.
  if (x1 <= x0 || y1 <= y0) return;
  xs_ = {x0, x1};
  ys_ = {y0, y1};
  cells_.assign(3, 0);  // three rows of one word
  cells_[1] = 1u << 1;
}

void GridRegion::unite(const Rect& r) {
  GridRegion rect;
  rect.setRect(r);
  unite(rect);
}

template <typename Combine>
void GridRegion::combine(const GridRegion& other, Combine op) {
  std::vector<int32_t> xs = mergedBreakpoints(xs_, other.xs_);
  const std::vector<int32_t> ys = mergedBreakpoints(ys_, other.ys_);
  const std::vector<size_t> colA = cellMap(xs, xs_), colB = cellMap(xs, other.xs_);
  const std::vector<size_t> rowA = cellMap(ys, ys_), rowB = cellMap(ys, other.ys_);
  const size_t words = (xs.size() + 1 + 31) / 32;

  std::vector<int32_t> keptYs;
  std::vector<uint32_t> cells;
  std::vector<uint32_t> row(words);
  const size_t wordsA = wordsPerRow(), wordsB = other.wordsPerRow();
  const auto cellOf = [](const uint32_t* rowWords, size_t column) { return (rowWords[column >> 5] >> (column & 31)) & 1u; };
  for (size_t r = 0; r <= ys.size(); ++r) {
    std::fill(row.begin(), row.end(), 0);
    const uint32_t* a = &cells_[rowA[r] * wordsA];
    const uint32_t* b = &other.cells_[rowB[r] * wordsB];
    for (size_t c = 0; c <= xs.size(); ++c) row[c >> 5] |= op(cellOf(a, colA[c]), cellOf(b, colB[c])) << (c & 31);
    // a row equal to the one before adds nothing: drop it and the breakpoint between them
    if (r > 0 && std::equal(row.begin(), row.end(), cells.end() - std::ptrdiff_t(words))) continue;
    if (r > 0) keptYs.push_back(ys[r - 1]);
    cells.insert(cells.end(), row.begin(), row.end());
  }
  // The results were built aside and move in last, so other may be this same region.
  xs_ = std::move(xs);
  ys_ = std::move(keptYs);
  cells_ = std::move(cells);
}

void GridRegion::unite(const GridRegion& other) {
  combine(other, [](uint32_t a, uint32_t b) { return a | b; });
}

void GridRegion::toggle(const GridRegion& other) {
  combine(other, [](uint32_t a, uint32_t b) { return a ^ b; });
}

std::vector<Rect> GridRegion::rectangles() const {
  std::vector<Rect> out;
  for (size_t band = 1; band < ys_.size(); ++band) {
    size_t c = 1;
    while (c < xs_.size()) {
      if (!bit(band, c)) {
        ++c;
        continue;
      }
      const size_t first = c;
      while (c < xs_.size() && bit(band, c)) ++c;
      // c is one past the run, so the right edge is xs_[c - 1]: with xs_ {0, 5, 10} and cells 1
      // and 2 set, c stops at 3 and the run spans 0 to 10.
      out.push_back({xs_[first - 1], ys_[band - 1], xs_[c - 1], ys_[band]});
    }
  }
  return out;
}

bool GridRegion::isEmpty() const {
  return ys_.empty() && std::all_of(cells_.begin(), cells_.end(), [](uint32_t w) { return w == 0; });
}

bool GridRegion::contains(int32_t x, int32_t y) const {
  // upper_bound makes the edges half-open: for breakpoints {0, 10}, 0 falls in cell 1 and 10
  // already in cell 2, outside.
  const size_t row = size_t(std::upper_bound(ys_.begin(), ys_.end(), y) - ys_.begin());
  const size_t column = size_t(std::upper_bound(xs_.begin(), xs_.end(), x) - xs_.begin());
  return bit(row, column);
}

}  // namespace soniqa
