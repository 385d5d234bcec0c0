#include "identifier/skin/GlyphCache.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace soniqa {

GlyphCache& GlyphCache::shared() {
  static GlyphCache* cache = new GlyphCache;  // lives to the end of the process
  return *cache;
}

const GlyphCache::Outline& GlyphCache::outline(const GlyphSource& font, uint32_t glyph) {
  // serials stay far below 2^32 in any real run; the glyph takes the low half
  const uint64_t key = font.serial() << 32 | glyph;
  auto it = outlines_.find(key);
  if (it != outlines_.end()) return it->second;
  if (outlines_.size() >= kMaxOutlines) outlines_.clear();
  Outline& o = outlines_[key];
  o.result = font.outline(glyph, o.path, o.scale);
  return o;
}

size_t GlyphCache::bytesOf(const Placed& p) {
  return sizeof(Placed) + p.path.size() * sizeof(FixedCommand) +
         p.toggles.pixels.size() * sizeof(PixelToggles::Pixel) + 64;
}

void GlyphCache::clear() {
  outlines_.clear();
  toggles_.clear();
  clearSeen();
  toggleBytes_ = 0;
}

void GlyphCache::clearSeen() {
  std::fill(seen_.begin(), seen_.end(), 0);
  seenCount_ = 0;
}

bool GlyphCache::markSeen(uint64_t key) {
  key |= key == 0;  // 0 marks a free slot; the paths are compared before toggles are reused
  if (2 * (seenCount_ + 1) > seen_.size()) {
    std::vector<uint64_t> old(std::max<size_t>(256, 2 * seen_.size()), 0);
    old.swap(seen_);
    seenCount_ = 0;
    for (uint64_t k : old)
      if (k != 0) markSeen(k);
  }
  const size_t mask = seen_.size() - 1;
  for (size_t i = size_t(key) & mask;; i = (i + 1) & mask) {
    if (seen_[i] == key) return true;
    if (seen_[i] == 0) {
      seen_[i] = key;
      ++seenCount_;
      return false;
    }
  }
}

namespace {

// A command moved by (-dx, -dy).
FixedCommand relativeTo(const FixedCommand& c, int32_t dx, int32_t dy) {
  FixedCommand r{c.op};
  if (c.op == GlyphPath::Op::QuadTo) r.cx = c.cx - dx, r.cy = c.cy - dy;
  if (c.op != GlyphPath::Op::Close) r.x = c.x - dx, r.y = c.y - dy;
  return r;
}

// A hash of the path moved by (-dx, -dy), without writing the moved path. Each command is mixed on
// its own and turned by its place in the path before the sum, so the commands' multiplications do
// not wait for each other (a first drawing hashes every glyph it places).
uint64_t hashOf(const std::vector<FixedCommand>& path, int32_t dx, int32_t dy) {
  uint64_t h = path.size();
  unsigned turn = 0;
  for (const FixedCommand& command : path) {
    const FixedCommand c = relativeTo(command, dx, dy);
    const uint64_t point = (uint64_t(uint32_t(c.x)) << 32 | uint32_t(c.y)) * 0x9E3779B97F4A7C15ULL;
    const uint64_t control =
        ((uint64_t(uint32_t(c.cx)) << 32 | uint32_t(c.cy)) ^ uint64_t(c.op) << 61) * 0xC2B2AE3D27D4EB4FULL;
    h += std::rotl(point ^ control, int(turn));
    turn = (turn + 7) & 63;
  }
  h = (h ^ h >> 31) * 0xBF58476D1CE4E5B9ULL;
  return h ^ h >> 29;
}

}  // namespace

void GlyphCache::addGlyph(PathRasterizer& rasterizer, const std::vector<FixedCommand>& path,
                          const FixedBounds& bounds) {
  const auto walk = [&] { rasterizer.addPath(path.data(), path.data() + path.size()); };
  // Only a whole closed shape leaves toggles independent of what was drawn before it.
  const bool closed = path.size() >= 2 && path.front().op == GlyphPath::Op::MoveTo &&
                      (path.back().op == GlyphPath::Op::Close || path.back().op == GlyphPath::Op::CurveClose);
  if (!closed) return walk();
  const int64_t minX = bounds.minX, minY = bounds.minY, maxX = bounds.maxX, maxY = bounds.maxY;
  if (!rasterizer.walksExactly(minX, minY, maxX, maxY)) return walk();
  const auto walkInside = [&] { rasterizer.addPathInside(path.data(), path.data() + path.size()); };
  const int32_t ox = int32_t(minX >> 16), oy = int32_t(minY >> 16);
  const int32_t width = int32_t(maxX >> 16) - ox + 1, height = int32_t(maxY >> 16) - oy + 1;
  if (width > kMaxGlyphPixels || height > kMaxGlyphPixels) return walkInside();

  const int32_t dx = ox * 65536, dy = oy * 65536;
  const uint64_t key = hashOf(path, dx, dy);
  auto it = toggles_.find(key);
  if (it == toggles_.end()) {
    // Seen once: walked directly, only its hash is kept. Most glyphs of a first drawing are not
    // drawn again at the same sub-pixel position, so their toggles are recorded on the second sight.
    if (toggleBytes_ + sizeof(Placed) + 64 > kMaxToggleBytes) {
      toggles_.clear();
      clearSeen();
      toggleBytes_ = 0;
    }
    if (!markSeen(key)) {
      toggleBytes_ += 4 * sizeof(uint64_t);  // the table is at least a quarter full
      return walkInside();
    }
    it = toggles_.try_emplace(key).first;
    toggleBytes_ += bytesOf(it->second);
  }
  Placed& placed = it->second;
  relative_.resize(path.size());
  for (size_t i = 0; i < path.size(); ++i) relative_[i] = relativeTo(path[i], dx, dy);
  if (!placed.recorded) {
    // walk it once on its own, where it lies wholly inside the clip, and keep what it left
    if (!scratch_.begin({0, 0, width, height})) return walkInside();
    scratch_.addPathInside(relative_.data(), relative_.data() + relative_.size());
    scratch_.collectToggles(placed.toggles);
    placed.path = relative_;
    placed.recorded = true;
    toggleBytes_ += bytesOf(placed) - sizeof(Placed) - 64;
  } else if (placed.path != relative_) {
    return walkInside();  // another path with the same hash
  }
  if (!rasterizer.addToggles(placed.toggles, ox, oy)) walkInside();
}

}  // namespace soniqa
