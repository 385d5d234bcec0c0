/*
 * Turns raw disc text and track offsets into text and numbers for callers. cleanCdText settles the
 * encoding first, relying on utf8Sequence to decide what counts as a character, and only then
 * filters and cuts. The block builder and the disc ID functions are independent of it, and nothing
 * here keeps state between calls.
 */
#include "platform/audio/cd/CdText.h"

#include <cstdio>

namespace platform::audio::cd {
namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not a valid one.
size_t utf8Sequence(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 are refused because they could only start overlong forms, and those
  // above 0xF4 because they pass U+10FFFF.
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Three and four byte forms can still be overlong (E0 80 80 would be zero) or name a UTF-16
  // surrogate.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8Sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // 0xE9 becomes C3 A9: the top two bits go into the lead byte, the low six into the second.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Valid UTF-8 whose characters all lie below 0x100 and which has some above 0x7F: the Latin-1 bytes it
// stands for, when those are valid UTF-8 themselves (text decoded twice).
bool undoDoubleDecoding(std::string_view text, std::string& out) {
  std::string bytes;
  bool high = false;
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8Sequence(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (n == 1) {
      bytes += text[i];
    } else if (n == 2 && c <= 0xC3) {
      // C3 83 C2 A9 gives the bytes C3 A9, which are valid UTF-8 and so replace the text.
      bytes += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      high = true;
    } else {
      return false;
    }
    i += n;
  }
  // Correct text stays as it is: C3 A9 alone gives the single byte E9, which is not valid UTF-8.
  if (!high || !validUtf8(bytes)) return false;
  out = std::move(bytes);
  return true;
}

}  // namespace

std::string cleanCdText(std::string_view raw) {
  std::string text = validUtf8(raw) ? std::string(raw) : latin1ToUtf8(raw);
  std::string undone;
  if (undoDoubleDecoding(text, undone)) text = std::move(undone);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8Sequence(text, i);
    if (n == 0) break;  // cannot happen after the steps above; stop rather than copy a broken tail
    const auto c = static_cast<unsigned char>(text[i]);
    const bool control = (n == 1 && (c < 0x20 || c == 0x7F)) ||
                         (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);  // C1 controls
    if (!control) {
      if (out.size() + n > kMaxCdTextValue) break;
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

std::string buildCdTextBlock(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string block;
  for (const auto& [key, value] : entries) {
    const size_t size = key.size() + 1 + value.size() + 1;
    // The extra byte is kept free for the closing zero; the first entry that does not fit also
    // ends the list.
    if (block.size() + size + 1 > kMaxCdTextBlock) break;
    block += key;
    block += '=';
    block += value;
    block += '\0';
  }
  block += '\0';
  return block;
}

uint32_t cddbDiscId(const std::vector<int32_t>& offsets, int32_t leadout) {
  auto digitSum = [](int32_t n) {
    int32_t sum = 0;
    for (; n > 0; n /= 10) sum += n % 10;
    return sum;
  };
  uint32_t n = 0;
  for (int32_t offset : offsets) n += static_cast<uint32_t>(digitSum(offset / 75));
  const int32_t first = offsets.empty() ? 0 : offsets.front();
  // Both times are cut to whole seconds before subtracting, which can differ from dividing the
  // difference.
  const auto t = static_cast<uint32_t>(leadout / 75 - first / 75);
  // Offsets 150 and 15000 with lead-out 30000 give digit sums 2 + 2, 398 seconds and 2 tracks:
  // 0x04018E02.
  return ((n % 0xFF) << 24) | ((t & 0xFFFF) << 8) | (static_cast<uint32_t>(offsets.size()) & 0xFF);
}

std::string cddbQueryText(const std::vector<int32_t>& offsets, int32_t leadout) {
  char id[16];
  std::snprintf(id, sizeof id, "%08x", cddbDiscId(offsets, leadout));
  std::string text = id;
  text += ' ' + std::to_string(offsets.size());
  for (int32_t offset : offsets) text += ' ' + std::to_string(offset);
  // The last field is the lead-out in seconds from the disc's start, not the playing time used in
  // the ID.
  text += ' ' + std::to_string(leadout / 75);
  return text;
}

}  // namespace platform::audio::cd
