/*
 * Turns UTF-8 bytes into code points, then merges neighbouring characters where a table holds a
 * single character for the pair. The whole text is decoded first; composition then walks the
 * result from left to right.
 */
#include "identifier/skin/Utf8Text.h"

#include <algorithm>

namespace soniqa {

uint32_t composePair(uint32_t first, uint32_t second) {
  // The search key gives each half 16 bits; a larger code would spill over or be cut.
  if (first >= 0x10000 || second >= 0x10000) return 0;
  // no pair ends below the smallest second character of the table (U+0300): plain text skips the search
  static const uint32_t lowestSecond = [] {
    uint32_t lowest = 0x10000;
    for (size_t i = 0; i < kCompositionPairCount; ++i) lowest = std::min<uint32_t>(lowest, kCompositionPairs[i].second);
    return lowest;
  }();
  if (second < lowestSecond) return 0;
  const uint32_t key = first << 16 | second;
  const CompositionPair* begin = kCompositionPairs;
  const CompositionPair* end = kCompositionPairs + kCompositionPairCount;
  // Needs the table sorted by first, then second: e followed by U+0301 searches for key
  // 0x00650301.
  const CompositionPair* it = std::lower_bound(begin, end, key, [](const CompositionPair& p, uint32_t k) {
    return (uint32_t(p.first) << 16 | p.second) < k;
  });
  if (it == end || it->first != first || it->second != second) return 0;
  return it->composed;
}

std::vector<uint32_t> decodeUtf8(std::string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = uint8_t(text[i++]);
    int more = 0;
    uint32_t code = lead & 0x7F;
    if (lead >= 0xF0) {
      more = 3, code = lead & 0x07;
    } else if (lead >= 0xE0) {
      more = 2, code = lead & 0x0F;
    } else if (lead >= 0xC0) {
      more = 1, code = lead & 0x1F;
    }
    // A sequence cut off by the end of the text becomes a single 0 and ends the decoding.
    if (text.size() - i < size_t(more)) {
      out.push_back(0);
      break;
    }
    // For the bytes C3 A9, 0x03 << 6 | 0x29 gives 0xE9.
    for (int k = 0; k < more; ++k) code = code << 6 | (uint8_t(text[i++]) & 0x3F);
    out.push_back(code);
  }
  return out;
}

std::vector<uint32_t> composedCharacters(std::string_view text) {
  const std::vector<uint32_t> chars = decodeUtf8(text);
  std::vector<uint32_t> out;
  out.reserve(chars.size());
  size_t i = 0;
  while (i < chars.size()) {
    uint32_t current = chars[i++];
    while (i < chars.size()) {
      // The merged character is tried again with the next one, so a base with two marks can shrink
      // to one code.
      const uint32_t composed = composePair(current, chars[i]);
      if (composed == 0) break;
      current = composed;
      ++i;
    }
    out.push_back(current);
  }
  return out;
}

}  // namespace soniqa
