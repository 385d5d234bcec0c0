// What text drawing keeps between drawings: glyph outlines in font units, and the toggles each
// placed glyph leaves in the rasteriser. A placed glyph is known by its exact path in 16.16
// pixels relative to a whole pixel; the walk depends on nothing else, so a glyph drawn again at the
// same sub-pixel position (the same text redrawn, a line growing by a few dots, a window resized)
// reuses its toggles from its second drawing on and gives the same pixels as walking it again.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "identifier/skin/Font.h"
#include "identifier/skin/GlyphPath.h"
#include "identifier/skin/PathRasterizer.h"

namespace soniqa {

// The extent of a path's points in 16.16 pixels.
struct FixedBounds {
  int64_t minX, minY, maxX, maxY;
};

class GlyphCache {
 public:
  // Bounds on what the caches hold; past them they start again empty.
  static constexpr size_t kMaxOutlines = 1024;
  static constexpr size_t kMaxToggleBytes = 1 << 20;
  // Glyphs larger than this (pixels on either axis) are walked each time.
  static constexpr int32_t kMaxGlyphPixels = 128;

  struct Outline {
    int result = -1;
    float scale = 0;
    GlyphPath path;
  };

  // The process's cache; hold its lock while using it.
  static GlyphCache& shared();
  std::mutex& mutex() { return mutex_; }

  const Outline& outline(const GlyphSource& font, uint32_t glyph);

  // Adds a glyph's path (16.16 pixels; its points within `bounds`) to the drawing, through the
  // toggles it left before when it can, walking it otherwise.
  void addGlyph(PathRasterizer& rasterizer, const std::vector<FixedCommand>& path, const FixedBounds& bounds);

  void clear();
  size_t toggleEntries() const { return toggles_.size() + seenCount_; }

 private:
  struct Placed {
    bool recorded = false;           // path and toggles are kept from the second drawing on
    std::vector<FixedCommand> path;  // relative to the origin pixel
    PixelToggles toggles;
  };
  static size_t bytesOf(const Placed& p);

  std::mutex mutex_;
  std::unordered_map<uint64_t, Outline> outlines_;  // by font serial and glyph
  std::unordered_map<uint64_t, Placed> toggles_;    // by a hash of the relative path
  // The hashes of placed glyphs seen once, in open addressing (0 marks a free slot), so a first
  // drawing allocates nothing per glyph for them.
  std::vector<uint64_t> seen_;
  size_t seenCount_ = 0;
  bool markSeen(uint64_t key);  // true when the key was there already
  void clearSeen();
  size_t toggleBytes_ = 0;
  std::vector<FixedCommand> relative_;
  PathRasterizer scratch_;
};

}  // namespace soniqa
