/*
 * Embeds a block of name/value strings in a named section of the program and turns such a block
 * back into VersionStrings. ownVersion parses the copy in memory, while readVersionStrings first
 * has readElfSection fetch the section from a file on disk. Both then go through parseBlock, so
 * the embedded layout and the parser have to change together.
 */
#include "identifier/core/VersionInfo.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace soniqa {

namespace {

// Has to equal the literal in the section attribute below, or the search would miss the block.
constexpr char kSectionName[] = ".kafo_version";

// Name/value pairs, each part ended by a zero byte; an empty name ends the block.
#define SONIQA_VERSION_BLOCK                     \
  "CompanyName\0Kafo Software\0"                 \
  "InternalName\0Soniqa\0"                       \
  "ProductName\0Soniqa\0"                        \
  "FileDescription\0Soniqa 1.0.1b\0"             \
  "SpecialBuild\0" "1.0.1b\0"                    \
  "FileVersion\0" "1.0.1.0\0"                    \
  "\0"

// In the block, a "\0" before a digit ends its own literal, because "\01" would be read as a
// single octal escape.
[[gnu::used, gnu::section(".kafo_version")]] const char kVersionBlock[] = SONIQA_VERSION_BLOCK;

// True once at least one pair was read, even one with an unknown name. A name without a value
// fails, possibly after some fields of `out` were set; a repeated name keeps its last value.
bool parseBlock(const char* data, size_t size, VersionStrings& out) {
  size_t at = 0;
  auto next = [&](std::string& text) {
    const void* end = std::memchr(data + at, '\0', size - at);
    if (!end) return false;
    text.assign(data + at, static_cast<const char*>(end) - (data + at));
    // Steps over the text and its zero: "CompanyName" moves from 0 to 12, and "Kafo Software" from
    // there to 26, where the next name starts.
    at += text.size() + 1;
    return true;
  };
  bool any = false;
  std::string name, value;
  while (at < size && next(name) && !name.empty()) {
    if (!next(value)) return false;
    any = true;
    if (name == "CompanyName") out.companyName = value;
    else if (name == "InternalName") out.internalName = value;
    else if (name == "ProductName") out.productName = value;
    else if (name == "FileDescription") out.fileDescription = value;
    else if (name == "SpecialBuild") out.specialBuild = value;
    else if (name == "FileVersion") out.fileVersion = value;
  }
  return any;
}

template <typename T>
bool readAt(std::ifstream& file, uint64_t offset, T& value) {
  file.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(file.read(reinterpret_cast<char*>(&value), sizeof value));
}

// Finds a section by name in a 64-bit ELF file; every offset and size is checked against the file.
bool readElfSection(const std::string& path, const char* wanted, std::vector<char>& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  const uint64_t fileSize = static_cast<uint64_t>(file.tellg());
  Elf64_Ehdr header{};
  if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum)
    return false;
  const uint64_t tableEnd = header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
  // The last comparison catches a table offset so large that the sum wrapped past 64 bits and came
  // out small.
  if (header.e_shoff == 0 || tableEnd > fileSize || tableEnd < header.e_shoff) return false;
  Elf64_Shdr names{};
  if (!readAt(file, header.e_shoff + uint64_t{header.e_shstrndx} * sizeof(Elf64_Shdr), names)) return false;
  const size_t wantedLength = std::strlen(wanted);
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section{};
    if (!readAt(file, header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), section)) return false;
    // The extra byte is the terminating zero. It is compared too, so a longer name that merely
    // begins with the wanted one does not match.
    if (section.sh_name + wantedLength + 1 > names.sh_size) continue;
    std::vector<char> name(wantedLength + 1);
    file.seekg(static_cast<std::streamoff>(names.sh_offset + section.sh_name));
    if (!file.read(name.data(), static_cast<std::streamsize>(name.size()))) return false;
    if (std::memcmp(name.data(), wanted, wantedLength + 1) != 0) continue;
    // A NOBITS section occupies no bytes in the file, so there would be nothing to read. Content
    // is limited to 65536 bytes, which bounds the allocation below.
    if (section.sh_type == SHT_NOBITS || section.sh_offset + section.sh_size > fileSize || section.sh_size > (1u << 16))
      return false;
    content.resize(section.sh_size);
    file.seekg(static_cast<std::streamoff>(section.sh_offset));
    return static_cast<bool>(file.read(content.data(), static_cast<std::streamsize>(content.size())));
  }
  return false;
}

}  // namespace

const VersionStrings& ownVersion() {
  // Parsed on the first call only; the returned reference stays valid until the program's static
  // objects are destroyed.
  static const VersionStrings version = [] {
    VersionStrings strings;
    parseBlock(kVersionBlock, sizeof kVersionBlock, strings);
    return strings;
  }();
  return version;
}

bool readVersionStrings(const std::string& programPath, VersionStrings& out) {
  std::vector<char> content;
  if (!readElfSection(programPath, kSectionName, content)) return false;
  // Parsed into a local first, so `out` keeps its former contents whenever false is returned.
  VersionStrings strings;
  if (!parseBlock(content.data(), content.size(), strings)) return false;
  out = strings;
  return true;
}

}  // namespace soniqa
