/*
 * Moves, scales, joins and measures outlines held as command lists. Changes to coordinates go
 * through forEachPoint in place, while bounds reads them in its own loop.
 */
#include "identifier/skin/GlyphPath.h"

#include <algorithm>

namespace soniqa {

template <typename F>
void GlyphPath::forEachPoint(F f) {
  for (Command& c : commands_) {
    if (c.op == Op::Close) continue;
    f(c.x, c.y);
    if (c.op == Op::QuadTo) f(c.cx, c.cy);
  }
}

void GlyphPath::translate(float dx, float dy) {
  forEachPoint([&](float& x, float& y) { x += dx, y += dy; });
}

void GlyphPath::scale(float s) {
  forEachPoint([&](float& x, float& y) { x *= s, y *= s; });
}

void GlyphPath::multiply(float a, float b, float c, float d) {
  transform(a, b, c, d, 0, 0);
}

void GlyphPath::transform(float a, float b, float c, float d, float tx, float ty) {
  forEachPoint([&](float& x, float& y) {
    // Both results need the old x and y, so neither is stored early: (0, 1, -1, 0) without a shift
    // takes (2, 3) to (-3, 2).
    const float nx = a * x + c * y + tx;
    const float ny = b * x + d * y + ty;
    x = nx, y = ny;
  });
}

PathBounds GlyphPath::bounds() const {
  bool any = false;
  PathBounds b;
  const auto add = [&](float x, float y) {
    if (!any) {
      b = {x, y, x, y};
      any = true;
    }
    b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
    b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
  };
  for (const Command& c : commands_) {
    if (c.op == Op::Close) continue;
    add(c.x, c.y);
    if (c.op == Op::QuadTo) add(c.cx, c.cy);
  }
  if (!any) return {};
  // The far edges lie one unit past the largest coordinates, so a lone point (2, 3) gives 2, 3, 3,
  // 4.
  b.x1 += 1, b.y1 += 1;
  return b;
}

void GlyphPath::append(const GlyphPath& other) {
  commands_.insert(commands_.end(), other.commands_.begin(), other.commands_.end());
}

}  // namespace soniqa
