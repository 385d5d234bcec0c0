/*
 * Reads TrueType fonts from memory and answers which glyph a character has, how far it advances
 * and what its outline is. Font::parse checks the table directory, then the character map, then
 * the metrics; the later steps use table positions stored by the first, and the lookups rely on
 * values the parse accepted. Outlines are decoded only on request, with composite glyphs built
 * recursively from their components. FontList searches several fonts in order and packs the font's
 * index into the glyph number. The functions at the end turn a family name into a path and load
 * the file.
 */
#include "identifier/skin/Font.h"

#include "identifier/skin/FontChoice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace soniqa {

// Big-endian fields of the file image; a read that does not fit marks the reader failed and gives 0.
class Font::Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& data) : data_(data) {}

  // Subtracting from the size instead of adding offset and length means a huge value cannot wrap
  // around and appear to fit.
  bool fits(uint64_t offset, uint64_t length) const { return offset <= data_.size() && length <= data_.size() - offset; }
  uint8_t u8(uint64_t offset) { return fits(offset, 1) ? data_[offset] : fail(); }
  uint16_t u16(uint64_t offset) {
    if (!fits(offset, 2)) return fail();
    return uint16_t(data_[offset] << 8 | data_[offset + 1]);
  }
  int16_t s16(uint64_t offset) { return int16_t(u16(offset)); }
  uint32_t u32(uint64_t offset) {
    if (!fits(offset, 4)) return fail();
    return uint32_t(data_[offset]) << 24 | uint32_t(data_[offset + 1]) << 16 | uint32_t(data_[offset + 2]) << 8 |
           data_[offset + 3];
  }
  // The failure is sticky, so a method can read several fields and check once before using them.
  bool ok() const { return ok_; }

 private:
  uint8_t fail() {
    ok_ = false;
    return 0;
  }
  const std::vector<uint8_t>& data_;
  bool ok_ = true;
};

// Takes over the file image, which the font keeps because later lookups read from it. On failure
// the result is null and error, when given, is -1.
std::unique_ptr<Font> Font::parse(std::vector<uint8_t> data, int* error) {
  std::unique_ptr<Font> font(new Font(std::move(data)));
  const bool ok = font->parseTables() && font->parseCmap() && font->parseMetrics();
  if (error) *error = ok ? 0 : -1;
  if (!ok) return nullptr;
  // text is mostly ASCII; its glyphs are looked up once instead of searching the map every time
  for (uint32_t code = 0; code < font->asciiGlyphs_.size(); ++code)
    font->asciiGlyphs_[code] = uint16_t(font->mappedGlyph(code));
  return font;
}

// Finds the six tables the font needs; a file missing one of them is refused. The directory starts
// at byte 12 with 16-byte records: the tag comes first, the table's offset is at byte 8 and its
// length at byte 12.
bool Font::parseTables() {
  Reader r(data_);
  const uint16_t count = r.u16(4);
  if (!r.ok() || count > kMaxTables) return false;
  struct Wanted {
    const char* tag;
    Table* table;
  } wanted[] = {{"cmap", &cmap_}, {"glyf", &glyf_}, {"head", &head_},
                {"hhea", &hhea_}, {"hmtx", &hmtx_}, {"loca", &loca_}};
  bool found[6] = {};
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t record = 12 + 16 * uint64_t(i);
    if (!r.fits(record, 16)) return false;
    const Table t{r.u32(record + 8), r.u32(record + 12)};
    for (int k = 0; k < 6; ++k) {
      // When a tag occurs twice, the first record counts.
      if (std::memcmp(&data_[record], wanted[k].tag, 4) != 0 || found[k]) continue;
      // Later code adds offsets to a table's start and relies on the table lying within the file.
      if (!r.fits(t.offset, t.length)) return false;  // a table reaching past the file
      *wanted[k].table = t;
      found[k] = true;
    }
  }
  return std::all_of(std::begin(found), std::end(found), [](bool f) { return f; });
}

// Chooses the subtables for the two kinds of lookup: format 4 for mappedGlyph, and format 0 or 6
// for byteGlyph. The first usable one of each format counts. A font without format 4, or with
// neither of the others, is refused.
bool Font::parseCmap() {
  Reader r(data_);
  const uint64_t cmapEnd = uint64_t(cmap_.offset) + cmap_.length;
  const uint16_t count = r.u16(cmap_.offset + 2);
  uint32_t format0 = 0, format6 = 0;
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    const uint64_t record = cmap_.offset + 4 + 8 * uint64_t(i);
    if (record + 8 > cmapEnd) return false;
    const uint64_t sub = cmap_.offset + uint64_t(r.u32(record + 4));
    if (sub + 4 > cmapEnd) continue;  // a subtable outside the table is ignored
    const uint16_t format = r.u16(sub);
    if (format == 0 && format0 == 0 && sub + 6 + 256 <= cmapEnd) {
      format0 = uint32_t(sub);
    } else if (format == 6 && format6 == 0 && sub + 10 <= cmapEnd) {
      const uint64_t entries = r.u16(sub + 8);
      // A format 6 subtable has a 10-byte header and then 2 bytes per entry.
      if (sub + 10 + 2 * entries <= cmapEnd) format6 = uint32_t(sub);
    } else if (format == 4 && format4_ == 0 && sub + 14 <= cmapEnd) {
      const uint64_t segCountX2 = r.u16(sub + 6);
      // The field holds twice the segment count, which is the byte size of each of the four
      // arrays. The 16 is a 14-byte header plus the 2-byte pad: 3 segments give 6, so the arrays
      // end at 16 + 24 = 40.
      const uint64_t arraysEnd = sub + 16 + 4 * segCountX2;  // endCode, pad, start, delta, rangeOffset
      if (segCountX2 == 0 || segCountX2 % 2 != 0 || arraysEnd > cmapEnd) continue;
      format4_ = uint32_t(sub);
      // mappedGlyph needs this bound because a range offset can point anywhere behind the segment
      // arrays.
      format4End_ = uint32_t(cmapEnd);
    }
  }
  if (!r.ok() || format4_ == 0) return false;
  // Format 0 is the byte table; fonts that carry format 6 instead are accepted with it.
  if (format0 != 0) {
    // Points past the 6-byte header, so a code is a direct index into the bytes.
    byteTable_ = format0 + 6;
  } else if (format6 != 0) {
    // Points at the subtable's start instead, because byteGlyph still has to read the first code
    // and the entry count from its header.
    byteTable_ = format6;
    byteTableIsTrimmed_ = true;
  } else {
    return false;
  }
  return true;
}

bool Font::parseMetrics() {
  Reader r(data_);
  // These lengths cover the fixed fields read below.
  if (head_.length < 54 || hhea_.length < 36) return false;
  unitsPerEm_ = r.u16(head_.offset + 18);
  const int16_t yMin = r.s16(head_.offset + 38);
  const int16_t yMax = r.s16(head_.offset + 42);
  indexToLocFormat_ = r.s16(head_.offset + 50);
  numberOfHMetrics_ = r.u16(hhea_.offset + 34);
  if (!r.ok() || unitsPerEm_ == 0 || (indexToLocFormat_ != 0 && indexToLocFormat_ != 1)) return false;
  // At least one metric must exist, since advance takes the entry count minus one as its last
  // index. Each full entry has 4 bytes.
  if (numberOfHMetrics_ == 0 || uint64_t(numberOfHMetrics_) * 4 > hmtx_.length) return false;
  const uint32_t entrySize = indexToLocFormat_ == 0 ? 2 : 4;
  if (loca_.length < 2 * entrySize) return false;
  // The table has one entry more than there are glyphs, so that the last glyph has an end too: 202
  // bytes of 2-byte entries are 101 entries, hence 100 glyphs.
  glyphCount_ = loca_.length / entrySize - 1;
  emScale_ = 1.0f / float(unitsPerEm_);
  yMin_ = float(yMin) * emScale_;
  yMax_ = float(yMax) * emScale_;
  return true;
}

// Looks up a single-byte code; 0 means the font has no glyph for it. The trimmed form covers only
// a run of codes starting at its first code.
uint32_t Font::byteGlyph(uint32_t code) const {
  if (code >= 256) return 0;
  Reader r(data_);
  if (!byteTableIsTrimmed_) return r.u8(byteTable_ + code);
  const uint32_t first = r.u16(byteTable_ + 6);
  const uint32_t entries = r.u16(byteTable_ + 8);
  if (code < first || code - first >= entries) return 0;
  return r.u16(byteTable_ + 10 + 2 * uint64_t(code - first));
}

uint32_t Font::glyph(uint32_t code) const {
  return code < asciiGlyphs_.size() ? asciiGlyphs_[code] : mappedGlyph(code);
}

// Looks a code up in the format 4 segments, which handle 16-bit codes only. The binary search
// relies on the end codes being in ascending order. Returns 0 when no segment covers the code.
uint32_t Font::mappedGlyph(uint32_t code) const {
  if (code >= 0x10000) return 0;
  Reader r(data_);
  const uint64_t sub = format4_;
  const uint32_t segCount = r.u16(sub + 6) / 2;
  const uint64_t endCodes = sub + 14;
  const uint64_t startCodes = endCodes + 2 * uint64_t(segCount) + 2;
  const uint64_t deltas = startCodes + 2 * uint64_t(segCount);
  const uint64_t rangeOffsets = deltas + 2 * uint64_t(segCount);
  // first segment whose endCode >= code
  uint32_t lo = 0, hi = segCount;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (r.u16(endCodes + 2 * uint64_t(mid)) < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == segCount) return 0;
  const uint32_t start = r.u16(startCodes + 2 * uint64_t(lo));
  // The segment found is the first that ends at or after the code, but it may start after it; the
  // code then lies in a gap.
  if (code < start) return 0;
  const uint16_t delta = r.u16(deltas + 2 * uint64_t(lo));
  const uint64_t rangeEntry = rangeOffsets + 2 * uint64_t(lo);
  const uint16_t rangeOffset = r.u16(rangeEntry);
  // The sum is taken modulo 65536, so a delta can act as a negative number: code 65 with delta
  // 65508 gives 37.
  if (rangeOffset == 0) return uint16_t(code + delta);
  // The range offset counts from the position of its own entry in the file, not from the start of
  // an array.
  const uint64_t at = rangeEntry + rangeOffset + 2 * uint64_t(code - start);
  if (at + 2 > format4End_) return 0;
  const uint16_t g = r.u16(at);
  if (!r.ok() || g == 0) return 0;
  // The delta applies to nonzero entries only; a zero entry means a missing glyph and was returned
  // as 0 above.
  return uint16_t(g + delta);
}

float Font::advance(uint32_t glyph) const {
  Reader r(data_);
  // Glyphs beyond the last full entry share its advance. The result is a fraction of the em: 500
  // units in a font of 1000 units per em give 0.5.
  const uint32_t index = std::min<uint32_t>(glyph, numberOfHMetrics_ - 1u);
  return float(r.u16(hmtx_.offset + 4 * uint64_t(index))) * emScale_;
}

// Gives the glyph's bytes as positions in the whole file, end exclusive. Reading the entry after
// the glyph's own stays inside the table because glyphCount_ is one less than the number of
// entries.
bool Font::glyphRange(uint32_t glyph, uint32_t& begin, uint32_t& end) const {
  if (glyph >= glyphCount_) return false;
  Reader r(data_);
  uint64_t b, e;
  if (indexToLocFormat_ == 0) {
    // The short form stores half the byte offset: a stored 150 means byte 300.
    b = 2 * uint64_t(r.u16(loca_.offset + 2 * uint64_t(glyph)));
    e = 2 * uint64_t(r.u16(loca_.offset + 2 * uint64_t(glyph) + 2));
  } else {
    b = r.u32(loca_.offset + 4 * uint64_t(glyph));
    e = r.u32(loca_.offset + 4 * uint64_t(glyph) + 4);
  }
  if (!r.ok() || e < b || e > glyf_.length) return false;
  begin = uint32_t(glyf_.offset + b);
  end = uint32_t(glyf_.offset + e);
  return true;
}

// Appends the outline in font units; scale is the factor that turns them into fractions of an em.
// The component budget is set up here once and shared by the whole recursion.
int Font::outline(uint32_t glyph, GlyphPath& path, float& scale) const {
  scale = emScale_;
  int budget = kMaxComponents;
  // a glyph that fails leaves the path as it was
  const size_t before = path.commands().size();
  const int result = outlineAt(glyph, path, 0, budget);
  if (result != 0) path.truncate(before);
  return result;
}

int Font::outlineAt(uint32_t glyph, GlyphPath& path, int depth, int& budget) const {
  uint32_t begin = 0, end = 0;
  if (!glyphRange(glyph, begin, end)) return -1;
  if (begin == end) return 0;  // a glyph without outline (a space)
  // A glyph description starts with a 10-byte header, whose first field is the contour count; -1
  // marks a composite.
  if (end - begin < 10) return -1;
  Reader r(data_);
  const int16_t contours = r.s16(begin);
  if (contours >= 0) return simpleOutline(begin, end, contours, path);
  if (contours == -1) return compositeOutline(begin, end, path, depth, budget);
  return -1;
}

namespace {

struct Point {
  float x, y;
  bool on;
};

// The result is marked on-curve, as it serves as a start or end point of curves.
Point midpoint(const Point& a, const Point& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, true}; }

// One contour by the TrueType rules: start on an on-curve point (or between two off-curve ends),
// two off-curve points in a row imply an on-curve point between them.
void addContour(const std::vector<Point>& pts, size_t f, size_t k, GlyphPath& path) {
  // The inclusive range of points still to be drawn after the start point is chosen. If the last
  // point serves as the start, it is left out of the walk so that it is not drawn twice.
  size_t walkFirst, walkLast;
  if (pts[f].on) {
    path.moveTo(pts[f].x, pts[f].y);
    walkFirst = f + 1, walkLast = k;
  } else if (pts[k].on) {
    path.moveTo(pts[k].x, pts[k].y);
    walkFirst = f, walkLast = k - 1;
  } else {
    const Point m = midpoint(pts[f], pts[k]);
    path.moveTo(m.x, m.y);
    walkFirst = f, walkLast = k;
  }
  bool closedByCurve = false;
  for (size_t i = walkFirst; i <= walkLast && walkFirst <= walkLast; ++i) {
    const Point& p = pts[i];
    if (p.on) {
      path.lineTo(p.x, p.y);
    } else if (i == walkLast) {
      // The last point is a control point with nothing after it, so its curve ends at the
      // contour's start and closes it; no separate close follows.
      path.curveClose(p.x, p.y);
      closedByCurve = true;
    } else if (pts[i + 1].on) {
      path.quadTo(p.x, p.y, pts[i + 1].x, pts[i + 1].y);
      // The on-curve point was used up as this curve's end, so the walk steps over it.
      ++i;
    } else {
      // The implied point is not in the list, so nothing is skipped: the next control point begins
      // its curve from here.
      const Point m = midpoint(p, pts[i + 1]);
      path.quadTo(p.x, p.y, m.x, m.y);
    }
  }
  if (!closedByCurve) path.close();
}

}  // namespace

// Decodes the contour end points, flags and coordinates in file order and draws only when
// everything has been read, so a failure in this method adds nothing to path.
int Font::simpleOutline(uint32_t begin, uint32_t end, int contours, GlyphPath& path) const {
  Reader r(data_);
  const uint64_t endPoints = uint64_t(begin) + 10;
  if (contours == 0) return 0;
  // The extra 2 bytes are the instruction length that follows the end points.
  if (endPoints + 2 * uint64_t(contours) + 2 > end) return -1;
  // the scratch arrays are kept per thread: most outlines are parsed on their first drawing
  thread_local std::vector<uint16_t> lastPoints;
  thread_local std::vector<uint8_t> flags;
  thread_local std::vector<Point> pts;
  lastPoints.resize(static_cast<size_t>(contours));
  for (int i = 0; i < contours; ++i) {
    lastPoints[size_t(i)] = r.u16(endPoints + 2 * uint64_t(i));
    // Strictly rising end points give every contour at least one point and make the last one the
    // highest index. End points 3 and 7, for instance, mean 8 points in the contours 0 to 3 and 4
    // to 7.
    if (i > 0 && lastPoints[size_t(i)] <= lastPoints[size_t(i - 1)]) return -1;
  }
  const uint32_t pointCount = uint32_t(lastPoints.back()) + 1;
  if (pointCount > uint32_t(kMaxPoints)) return -1;
  uint64_t at = endPoints + 2 * uint64_t(contours);
  at += 2 + r.u16(at);  // instructions are not used
  flags.clear();
  flags.reserve(pointCount);
  while (flags.size() < pointCount) {
    if (at >= end) return -1;
    const uint8_t flag = r.u8(at++);
    size_t repeat = 1;
    // The next byte says how many more times the flag applies: a 3 stands for 4 points in all.
    if (flag & 0x08) {
      if (at >= end) return -1;
      repeat += r.u8(at++);
    }
    // A run that is too long is cut off, so there is exactly one flag per point.
    repeat = std::min<size_t>(repeat, pointCount - flags.size());
    flags.insert(flags.end(), repeat, flag);
  }
  pts.resize(pointCount);
  // x then y: short (1 byte, sign from the "same" bit), repeated (delta 0) or a signed 16-bit delta
  const auto readAxis = [&](uint8_t shortBit, uint8_t sameBit, float Point::*axis) {
    int32_t value = 0;
    for (uint32_t i = 0; i < pointCount; ++i) {
      const uint8_t flag = flags[i];
      if (flag & shortBit) {
        if (at + 1 > end) return false;
        const int32_t d = r.u8(at++);
        value += (flag & sameBit) ? d : -d;
      } else if (!(flag & sameBit)) {
        if (at + 2 > end) return false;
        value += r.s16(at);
        at += 2;
      }
      pts[i].*axis = float(value);
    }
    return true;
  };
  if (!readAxis(0x02, 0x10, &Point::x) || !readAxis(0x04, 0x20, &Point::y) || !r.ok()) return -1;
  for (uint32_t i = 0; i < pointCount; ++i) pts[i].on = (flags[i] & 0x01) != 0;
  // at most a command per point and a close per contour
  path.reserve(path.commands().size() + pointCount + size_t(contours));
  size_t first = 0;
  for (uint16_t last : lastPoints) {
    addContour(pts, first, last, path);
    first = size_t(last) + 1;
  }
  return 0;
}

// Builds a glyph from other glyphs, each with its own matrix and offset. Components go back
// through outlineAt and may be composites themselves, so the depth limit ends a chain that leads
// back to itself.
int Font::compositeOutline(uint32_t begin, uint32_t end, GlyphPath& path, int depth, int& budget) const {
  if (depth >= kMaxCompositeDepth) return -1;
  Reader r(data_);
  uint64_t at = uint64_t(begin) + 10;
  uint16_t flags = 0;
  do {
    // The budget counts components over the whole tree, because nested composites can multiply
    // their number even at a small depth.
    if (--budget < 0 || at + 4 > end) return -1;
    flags = r.u16(at);
    const uint16_t component = r.u16(at + 2);
    at += 4;
    float arg1, arg2;
    // This bit selects 16-bit arguments; without it they are two signed bytes.
    if (flags & 0x0001) {
      if (at + 4 > end) return -1;
      arg1 = r.s16(at), arg2 = r.s16(at + 2);
      at += 4;
    } else {
      if (at + 2 > end) return -1;
      arg1 = int8_t(r.u8(at)), arg2 = int8_t(r.u8(at + 1));
      at += 2;
    }
    float a = 1, b = 0, c = 0, d = 1;
    // A signed 16-bit number with 14 fraction bits: 16384 is 1.0 and 8192 is 0.5.
    const auto f2dot14 = [&](uint64_t offset) { return float(r.s16(offset)) / 16384.0f; };
    if (flags & 0x0008) {
      if (at + 2 > end) return -1;
      a = d = f2dot14(at);
      at += 2;
    } else if (flags & 0x0040) {
      if (at + 4 > end) return -1;
      a = f2dot14(at), d = f2dot14(at + 2);
      at += 4;
    } else if (flags & 0x0080) {
      if (at + 8 > end) return -1;
      a = f2dot14(at), b = f2dot14(at + 2), c = f2dot14(at + 4), d = f2dot14(at + 6);
      at += 8;
    }
    // The component gets a path of its own, so its matrix and offset do not touch the parts
    // already appended.
    GlyphPath part;
    if (outlineAt(component, part, depth + 1, budget) != 0) return -1;
    // The mask joins the three matrix bits tested above. The matrix is applied before the offset,
    // so the offset itself is not scaled.
    if (flags & 0x00C8) part.multiply(a, b, c, d);
    if (flags & 0x0002) part.translate(arg1, arg2);  // point-matching arguments are not supported
    path.append(part);
  } while (flags & 0x0020);
  return r.ok() ? 0 : -1;
}

// --- FontList ---

void FontList::add(std::unique_ptr<Font> font) {
  // The limit follows from the glyph number, which has 8 bits for the font's index. A null font or
  // one beyond the limit is dropped silently.
  if (font && fonts_.size() < 256) fonts_.push_back(std::move(font));
}

float FontList::lowestY() const {
  // Starts from 0, so the result is never above the baseline, and an empty list gives 0.
  float y = 0;
  for (const auto& f : fonts_) y = std::min(y, f->lowestY());
  return y;
}

float FontList::highestY() const {
  float y = 0;
  for (const auto& f : fonts_) y = std::max(y, f->highestY());
  return y;
}

// The first font that has the code wins, so the order of adding is the order of preference. The
// font's index goes into the top 8 bits: glyph 36 of the second font becomes 0x01000024.
uint32_t FontList::byteGlyph(uint32_t code) const {
  for (size_t i = 0; i < fonts_.size(); ++i)
    if (const uint32_t g = fonts_[i]->byteGlyph(code)) return g | uint32_t(i) << 24;
  return 0;
}

uint32_t FontList::glyph(uint32_t code) const {
  for (size_t i = 0; i < fonts_.size(); ++i)
    if (const uint32_t g = fonts_[i]->glyph(code)) return g | uint32_t(i) << 24;
  return 0;
}

// A missing glyph, 0, leads to the first font and its glyph 0; with an empty list the result is
// null.
const Font* FontList::fontOf(uint32_t glyph) const {
  const size_t index = glyph >> 24;
  return index < fonts_.size() ? fonts_[index].get() : nullptr;
}

float FontList::advance(uint32_t glyph) const {
  const Font* f = fontOf(glyph);
  // The mask removes the font's index, since the font knows only its own glyph numbers.
  return f ? f->advance(glyph & 0xFFFFFF) : 0.0f;
}

int FontList::outline(uint32_t glyph, GlyphPath& path, float& scale) const {
  const Font* f = fontOf(glyph);
  return f ? f->outline(glyph & 0xFFFFFF, path, scale) : -1;
}

// --- loading ---

namespace {

constexpr std::streamoff kMaxFontFileSize = 64 << 20;

}  // namespace

// With SYSTEMROOT set the path is put together without checking that the file exists; otherwise
// fontconfigChoice decides.
std::string fontPathFor(const std::string& family) {
  if (const char* root = std::getenv("SYSTEMROOT")) {
    char path[512];
    const int n = std::snprintf(path, sizeof path, "%s/Fonts/%s.ttf", root, family.c_str());
    // snprintf returns the length the full text needs, so a value of 512 or more means it was cut
    // off.
    if (n < 0 || n >= int(sizeof path)) return {};
    return path;
  }
  return fontconfigChoice(family);
}

std::unique_ptr<Font> loadFontFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A failed tellg gives -1 and is refused here together with an empty file.
  if (size <= 0 || size > kMaxFontFileSize) return nullptr;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(data.data()), size)) return nullptr;
  return Font::parse(std::move(data));
}

std::unique_ptr<Font> loadFont(const std::string& family) {
  const std::string path = fontPathFor(family);
  return path.empty() ? nullptr : loadFontFile(path);
}

// A family counts only when its file also loads and parses, so a damaged font falls through to the
// next name.
std::unique_ptr<Font> loadFirstFont(const std::vector<std::string>& families) {
  for (const std::string& family : families)
    if (auto font = loadFont(family)) return font;
  return nullptr;
}

}  // namespace soniqa
