/*
 * Walks fontconfig's sorted matches for a family and takes the first whose file passes a check of
 * its leading bytes. Candidates are opened one at a time, so no more files are read once one
 * passes. A name that fails to parse and a list without a fit both give an empty string.
 */
#include "identifier/skin/FontChoice.h"

#include <fontconfig/fontconfig.h>

#include <array>
#include <cstdint>
#include <fstream>

namespace soniqa {

namespace {

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Packs four letters in file byte order to compare with bigEndian32: "glyf" becomes 0x676C7966.
constexpr uint32_t tag(const char (&t)[5]) { return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]); }

}  // namespace

bool isTrueTypeWithGlyf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<uint8_t, 12> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return false;
  // 0x00010000 or "true": TrueType outlines. "OTTO" (CFF outlines) and "ttcf" (a collection) are not.
  const uint32_t version = bigEndian32(header.data());
  if (version != 0x00010000u && version != tag("true")) return false;
  // Bytes 00 0C mean 12 tables. The whole 12-byte header is consumed, so the stream now stands at
  // the first 16-byte record.
  const unsigned tables = unsigned(header[4]) << 8 | header[5];
  for (unsigned i = 0; i < tables; ++i) {
    std::array<uint8_t, 16> record{};
    // A count larger than the file holds ends here.
    if (!in.read(reinterpret_cast<char*>(record.data()), record.size())) return false;
    if (bigEndian32(record.data()) == tag("glyf")) return true;
  }
  return false;
}

std::string fontconfigChoice(const std::string& family, FcConfig* config) {
  std::string file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  if (!pattern) return file;
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Untrimmed: a TrueType font that adds no characters to a better CFF match must stay in the list.
  if (FcFontSet* fonts = FcFontSort(config, pattern, FcFalse, nullptr, &result)) {
    for (int i = 0; i < fonts->nfont && file.empty(); ++i) {
      FcChar8* path = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &path) != FcResultMatch || !path) continue;
      // The pattern owns `path`, so it is copied before the set is destroyed.
      if (isTrueTypeWithGlyf(reinterpret_cast<const char*>(path))) file = reinterpret_cast<const char*>(path);
    }
    FcFontSetDestroy(fonts);
  }
  FcPatternDestroy(pattern);
  return file;
}

}  // namespace soniqa
