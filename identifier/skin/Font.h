// TrueType fonts read in place from the whole file image, and lists of fonts with fall-back.
// Every offset, count and index read from a file is checked against the data, so a damaged font
// fails to load or fails the one glyph instead of reading outside its bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "identifier/skin/GlyphPath.h"

namespace soniqa {

// What a text layout needs of a font or a list of fonts. Glyph numbers of a list carry the index of
// the font in their top 8 bits.
class GlyphSource {
 public:
  GlyphSource() : serial_(++serials_) {}
  GlyphSource(const GlyphSource&) = delete;
  GlyphSource& operator=(const GlyphSource&) = delete;
  virtual ~GlyphSource() = default;
  // Different for every font and list the process makes, so a cache keyed by it never takes a new
  // one for a freed one at the same address.
  uint64_t serial() const { return serial_; }
  virtual float lowestY() const = 0;   // em units
  virtual float highestY() const = 0;  // em units
  virtual uint32_t byteGlyph(uint32_t code) const = 0;
  virtual uint32_t glyph(uint32_t code) const = 0;
  virtual float advance(uint32_t glyph) const = 0;  // em units
  // The glyph's outline in font units appended to `path`, and the factor to em units; 0 or -1.
  virtual int outline(uint32_t glyph, GlyphPath& path, float& scale) const = 0;

 private:
  inline static std::atomic<uint64_t> serials_{0};
  const uint64_t serial_;
};

class Font final : public GlyphSource {
 public:
  static constexpr int kMaxTables = 50;
  static constexpr int kMaxPoints = 1000;
  static constexpr int kMaxCompositeDepth = 8;
  static constexpr int kMaxComponents = 256;  // per outline, over all levels

  // Parses a whole font file; nullptr (and `error` = -1) for a file that is not a usable font.
  static std::unique_ptr<Font> parse(std::vector<uint8_t> data, int* error = nullptr);

  float lowestY() const override { return yMin_; }
  float highestY() const override { return yMax_; }
  uint32_t byteGlyph(uint32_t code) const override;
  uint32_t glyph(uint32_t code) const override;
  float advance(uint32_t glyph) const override;
  int outline(uint32_t glyph, GlyphPath& path, float& scale) const override;

  uint16_t unitsPerEm() const { return unitsPerEm_; }
  uint32_t glyphCount() const { return glyphCount_; }

 private:
  struct Table {
    uint32_t offset = 0, length = 0;
  };
  class Reader;

  explicit Font(std::vector<uint8_t> data) : data_(std::move(data)) {}
  bool parseTables();
  bool parseCmap();
  bool parseMetrics();
  uint32_t mappedGlyph(uint32_t code) const;  // glyph() from the character map itself
  bool glyphRange(uint32_t glyph, uint32_t& begin, uint32_t& end) const;
  int outlineAt(uint32_t glyph, GlyphPath& path, int depth, int& budget) const;
  int simpleOutline(uint32_t begin, uint32_t end, int contours, GlyphPath& path) const;
  int compositeOutline(uint32_t begin, uint32_t end, GlyphPath& path, int depth, int& budget) const;

  std::vector<uint8_t> data_;
  Table cmap_, glyf_, head_, hhea_, hmtx_, loca_;
  uint32_t byteTable_ = 0;   // offset of the 256-byte array of format 0, or of format 6's subtable
  bool byteTableIsTrimmed_ = false;
  uint32_t format4_ = 0, format4End_ = 0;
  std::array<uint16_t, 128> asciiGlyphs_{};
  int16_t indexToLocFormat_ = 0;
  uint16_t unitsPerEm_ = 0;
  float emScale_ = 0;
  float yMin_ = 0, yMax_ = 0;
  uint16_t numberOfHMetrics_ = 0;
  uint32_t glyphCount_ = 0;
};

class FontList final : public GlyphSource {
 public:
  void add(std::unique_ptr<Font> font);
  bool isEmpty() const { return fonts_.empty(); }
  size_t size() const { return fonts_.size(); }

  float lowestY() const override;
  float highestY() const override;
  uint32_t byteGlyph(uint32_t code) const override;
  uint32_t glyph(uint32_t code) const override;
  float advance(uint32_t glyph) const override;
  int outline(uint32_t glyph, GlyphPath& path, float& scale) const override;

 private:
  const Font* fontOf(uint32_t glyph) const;
  std::vector<std::unique_ptr<Font>> fonts_;
};

// The file a family name stands for: "<SYSTEMROOT>/Fonts/<family>.ttf" when SYSTEMROOT is set,
// otherwise fontconfig's best match for the family that is a TrueType font (fontconfigChoice). Empty
// when there is none.
std::string fontPathFor(const std::string& family);
std::unique_ptr<Font> loadFontFile(const std::string& path);
std::unique_ptr<Font> loadFont(const std::string& family);
std::unique_ptr<Font> loadFirstFont(const std::vector<std::string>& families);

}  // namespace soniqa
