// A set of pixels bounded by axis-parallel edges: sorted x and y breakpoints and one bit per grid
// cell, row after row. Rows include the band above the first y breakpoint and below the last;
// a row's bit k is the cell between X[k - 1] and X[k]. Equal neighbouring rows are merged.
#pragma once

#include <cstdint>
#include <vector>

#include "identifier/skin/Pixels.h"

namespace soniqa {

class GridRegion {
 public:
  GridRegion() { clear(); }

  void clear();
  void setRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  void setRect(const Rect& r) { setRect(r.x0, r.y0, r.x1, r.y1); }
  void unite(const GridRegion& other);
  void toggle(const GridRegion& other);
  void unite(const Rect& r);

  // Bands top to bottom, maximal runs left to right.
  std::vector<Rect> rectangles() const;
  // True only without y breakpoints and without set cells: a region that a toggle emptied but that
  // kept its breakpoints still counts as not empty.
  bool isEmpty() const;
  bool contains(int32_t x, int32_t y) const;

  const std::vector<int32_t>& xs() const { return xs_; }
  const std::vector<int32_t>& ys() const { return ys_; }

 private:
  size_t wordsPerRow() const { return (xs_.size() + 1 + 31) / 32; }
  bool bit(size_t row, size_t column) const {
    return (cells_[row * wordsPerRow() + column / 32] >> (column % 32)) & 1u;
  }
  template <typename Combine>
  void combine(const GridRegion& other, Combine op);

  std::vector<int32_t> xs_, ys_;
  std::vector<uint32_t> cells_;
};

}  // namespace soniqa
