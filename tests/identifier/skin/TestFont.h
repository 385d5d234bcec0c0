// Builds small TrueType files in memory for the font tests and the fuzz seeds: simple glyphs from
// contours of on/off-curve points, composite glyphs, cmap format 4 plus a format 0 or 6 byte table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testfont {

struct Point {
  int16_t x, y;
  bool on = true;
};

struct Component {
  uint16_t glyph;
  int16_t dx, dy;
  float scale = 0;  // 0: no transform
};

struct Glyph {
  std::vector<std::vector<Point>> contours;  // simple glyph
  std::vector<Component> components;         // composite glyph when not empty
  uint16_t advance = 500;
};

enum class ByteTable { Format0, Format6, None };

struct FontSpec {
  uint16_t unitsPerEm = 1000;
  std::vector<Glyph> glyphs;  // glyph 0 first
  std::map<uint16_t, uint16_t> cmap;
  ByteTable byteTable = ByteTable::Format0;
  bool rangeOffsets = false;  // format 4 through the glyph id array instead of deltas
  int16_t yMin = -200, yMax = 800;
};

class Writer {
 public:
  std::vector<uint8_t> bytes;
  void u8(uint32_t v) { bytes.push_back(uint8_t(v)); }
  void u16(uint32_t v) { u8(v >> 8), u8(v); }
  void u32(uint32_t v) { u16(v >> 16), u16(v); }
  void pad4() {
    while (bytes.size() % 4) u8(0);
  }
  void put16(size_t at, uint32_t v) { bytes[at] = uint8_t(v >> 8), bytes[at + 1] = uint8_t(v); }
};

inline std::vector<uint8_t> glyphData(const Glyph& g) {
  Writer w;
  if (g.contours.empty() && g.components.empty()) return {};
  if (!g.components.empty()) {
    w.u16(0xFFFF);
    for (int i = 0; i < 4; ++i) w.u16(0);
    for (size_t i = 0; i < g.components.size(); ++i) {
      const Component& c = g.components[i];
      uint16_t flags = 0x0001 | 0x0002;
      if (c.scale != 0) flags |= 0x0008;
      if (i + 1 < g.components.size()) flags |= 0x0020;
      w.u16(flags);
      w.u16(c.glyph);
      w.u16(uint16_t(c.dx));
      w.u16(uint16_t(c.dy));
      if (c.scale != 0) w.u16(uint16_t(int16_t(c.scale * 16384)));
    }
    return w.bytes;
  }
  w.u16(uint16_t(g.contours.size()));
  for (int i = 0; i < 4; ++i) w.u16(0);  // bounding box, unused by the renderer
  uint16_t last = 0;
  bool first = true;
  for (const auto& contour : g.contours) {
    last = uint16_t(first ? contour.size() - 1 : last + contour.size());
    first = false;
    w.u16(last);
  }
  w.u16(0);  // no instructions
  std::vector<Point> points;
  for (const auto& contour : g.contours) points.insert(points.end(), contour.begin(), contour.end());
  for (const Point& p : points) w.u8(p.on ? 1 : 0);
  int16_t prev = 0;
  for (const Point& p : points) w.u16(uint16_t(int16_t(p.x - prev))), prev = p.x;
  prev = 0;
  for (const Point& p : points) w.u16(uint16_t(int16_t(p.y - prev))), prev = p.y;
  return w.bytes;
}

inline std::vector<uint8_t> cmapTable(const FontSpec& spec) {
  Writer w;
  const bool hasByte = spec.byteTable != ByteTable::None;
  w.u16(0);
  w.u16(hasByte ? 2 : 1);
  const size_t records = w.bytes.size();
  w.u16(3), w.u16(1), w.u32(0);
  if (hasByte) w.u16(1), w.u16(0), w.u32(0);
  // format 4: one segment per code, then the closing 0xFFFF segment
  const uint32_t format4 = uint32_t(w.bytes.size());
  std::vector<std::pair<uint16_t, uint16_t>> map(spec.cmap.begin(), spec.cmap.end());
  const uint16_t segCount = uint16_t(map.size() + 1);
  w.u16(4);
  const size_t lengthAt = w.bytes.size();
  w.u16(0), w.u16(0);
  w.u16(segCount * 2), w.u16(0), w.u16(0), w.u16(0);
  for (auto& [code, glyph] : map) w.u16(code);
  w.u16(0xFFFF);
  w.u16(0);
  for (auto& [code, glyph] : map) w.u16(code);
  w.u16(0xFFFF);
  for (auto& [code, glyph] : map) w.u16(spec.rangeOffsets ? 0 : uint16_t(glyph - code));
  w.u16(1);
  for (size_t i = 0; i < map.size(); ++i)  // offset from this entry to glyph id array entry i
    w.u16(spec.rangeOffsets ? uint16_t(2 * (segCount - i) + 2 * i) : 0);
  w.u16(0);
  if (spec.rangeOffsets)
    for (auto& [code, glyph] : map) w.u16(glyph);
  w.put16(lengthAt, uint32_t(w.bytes.size() - format4));
  w.bytes[records + 4] = 0, w.bytes[records + 5] = 0, w.put16(records + 6, format4);
  if (hasByte) {
    const uint32_t sub = uint32_t(w.bytes.size());
    if (spec.byteTable == ByteTable::Format0) {
      w.u16(0), w.u16(262), w.u16(0);
      for (uint32_t c = 0; c < 256; ++c) {
        auto it = spec.cmap.find(uint16_t(c));
        w.u8(it == spec.cmap.end() ? 0 : it->second);
      }
    } else {
      w.u16(6), w.u16(10 + 2 * 128), w.u16(0), w.u16(0), w.u16(128);
      for (uint32_t c = 0; c < 128; ++c) {
        auto it = spec.cmap.find(uint16_t(c));
        w.u16(it == spec.cmap.end() ? 0 : it->second);
      }
    }
    w.put16(records + 14, sub);
  }
  return w.bytes;
}

inline std::vector<uint8_t> build(const FontSpec& spec) {
  std::vector<uint8_t> glyf, loca;
  Writer locaW;
  for (const Glyph& g : spec.glyphs) {
    locaW.u32(uint32_t(glyf.size()));
    std::vector<uint8_t> data = glyphData(g);
    glyf.insert(glyf.end(), data.begin(), data.end());
    while (glyf.size() % 4) glyf.push_back(0);
  }
  locaW.u32(uint32_t(glyf.size()));
  Writer head;
  head.u32(0x00010000), head.u32(0), head.u32(0), head.u32(0x5F0F3CF5), head.u16(0);
  head.u16(spec.unitsPerEm);
  for (int i = 0; i < 16; ++i) head.u8(0);  // created, modified
  head.u16(0), head.u16(uint16_t(spec.yMin)), head.u16(0), head.u16(uint16_t(spec.yMax));
  head.u16(0), head.u16(8), head.u16(2), head.u16(1 /* long loca */), head.u16(0);
  Writer hhea;
  hhea.u32(0x00010000);
  for (int i = 0; i < 15; ++i) hhea.u16(0);
  hhea.u16(uint16_t(spec.glyphs.size()));
  Writer hmtx;
  for (const Glyph& g : spec.glyphs) hmtx.u16(g.advance), hmtx.u16(0);

  const std::vector<std::pair<std::string, std::vector<uint8_t>>> tables = {
      {"cmap", cmapTable(spec)}, {"glyf", glyf}, {"head", head.bytes},
      {"hhea", hhea.bytes},      {"hmtx", hmtx.bytes}, {"loca", locaW.bytes}};
  Writer out;
  out.u32(0x00010000), out.u16(uint16_t(tables.size())), out.u16(0), out.u16(0), out.u16(0);
  uint32_t offset = uint32_t(12 + 16 * tables.size());
  for (const auto& [tag, data] : tables) {
    for (char c : tag) out.u8(uint8_t(c));
    out.u32(0), out.u32(offset), out.u32(uint32_t(data.size()));
    offset += uint32_t((data.size() + 3) & ~size_t(3));
  }
  for (const auto& [tag, data] : tables) {
    out.bytes.insert(out.bytes.end(), data.begin(), data.end());
    out.pad4();
  }
  return out.bytes;
}

// A square contour (clockwise in font units, as TrueType outer contours are).
inline std::vector<Point> square(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

// A font with a few shapes: glyph 1 a square 'A', 2 a small bar "ring", 3 the composite 'Å'
// (A + ring moved up), 4 an empty space, 5 a diamond whose first and last points are off the curve,
// 6 the ellipsis, 7 'é' drawn as a distinct wide block, 8 'e'.
inline FontSpec sampleFont() {
  FontSpec f;
  f.glyphs.resize(9);
  f.glyphs[0].contours = {square(50, 0, 450, 700)};
  f.glyphs[1].contours = {square(100, 0, 400, 600)};
  f.glyphs[2].contours = {square(200, 0, 300, 100)};
  f.glyphs[3].components = {{1, 0, 0}, {2, 0, 700}};
  f.glyphs[4] = {};
  f.glyphs[4].advance = 250;
  f.glyphs[5].contours = {{{250, 0, false}, {0, 250, true}, {250, 500, false}, {500, 250, true}, {400, 100, false}}};
  f.glyphs[6].contours = {square(50, 0, 150, 100), square(200, 0, 300, 100), square(350, 0, 450, 100)};
  f.glyphs[7].contours = {square(0, 0, 500, 500)};
  f.glyphs[8].contours = {square(100, 0, 400, 400)};
  f.cmap = {{'A', 1}, {0xB0, 2}, {0xC5, 3}, {' ', 4}, {'\t', 4}, {'D', 5}, {0x2026, 6}, {0xE9, 7}, {'e', 8}};
  return f;
}

}  // namespace testfont
