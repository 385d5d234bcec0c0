// A font folder and a fontconfig configuration of its own for the font choice tests: an OpenType font
// with CFF outlines, a collection and a plain TrueType font, with the families Soniqa asks for
// ("Arial", "Geneva", "LastResort") preferring the first two.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempDir.h"

namespace fontfolder {

// Packaged fonts (scripts/deps.sh): fonts-urw-base35, fonts-dejavu-core, fonts-liberation.
constexpr const char* kCff = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";  // "Nimbus Sans"
constexpr const char* kTrueType = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";        // "DejaVu Sans"
constexpr const char* kCollected = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

inline bool available() {
  return std::filesystem::exists(kCff) && std::filesystem::exists(kTrueType) && std::filesystem::exists(kCollected);
}

inline std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A collection ("ttcf") holding the one TrueType font: its table offsets move by the 16-byte header.
inline std::vector<uint8_t> collectionOf(const std::vector<uint8_t>& font) {
  std::vector<uint8_t> out = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
  out.insert(out.end(), font.begin(), font.end());
  const unsigned tables = unsigned(font[4]) << 8 | font[5];
  for (unsigned i = 0; i < tables; ++i) {
    uint8_t* p = out.data() + 16 + 12 + 16 * i + 8;
    uint32_t offset = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    offset += 16;
    p[0] = uint8_t(offset >> 24), p[1] = uint8_t(offset >> 16), p[2] = uint8_t(offset >> 8), p[3] = uint8_t(offset);
  }
  return out;
}

struct Contents {
  bool cff = true, collection = true, trueType = true;
};

// Writes the fonts and "fonts.conf" under dir; returns the configuration file's path.
inline std::string make(const testenv::TempDir& dir, Contents contents) {
  std::filesystem::create_directories(dir / "fonts");
  auto copy = [&](const std::vector<uint8_t>& bytes, const std::string& name) {
    std::ofstream(dir / "fonts" / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
  };
  if (contents.cff) copy(readAll(kCff), "NimbusSans-Regular.otf");
  if (contents.collection) copy(collectionOf(readAll(kCollected)), "LiberationSans.ttc");
  if (contents.trueType) copy(readAll(kTrueType), "DejaVuSans.ttf");
  std::string config =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      "  <dir>" + (dir / "fonts").string() + "</dir>\n"
      "  <cachedir>" + (dir / "cache").string() + "</cachedir>\n"
      "</fontconfig>\n";
  std::string aliases;
  for (const char* family : {"Arial", "Geneva", "LastResort"})
    aliases += std::string("  <alias binding=\"strong\"><family>") + family +
               "</family>\n    <prefer><family>Nimbus Sans</family><family>Liberation Sans</family></prefer></alias>\n";
  config.insert(config.rfind("</fontconfig>"), aliases);
  return dir.write("fonts.conf", config).string();
}

}  // namespace fontfolder
