/*
 * Reads and writes typed values under a registry key whose path computeSettingsKey builds from a
 * program file's version fields. Numbers go straight to the store, while points and texts are kept
 * as strings and pass through readString and writeString. No handle or value is held between
 * calls, so each read shows what the store has at that moment.
 */
#include "identifier/core/Settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "identifier/core/VersionInfo.h"
#include "platform/registry/Registry.h"

namespace soniqa {

using platform::registry::Key;
using platform::registry::ValueType;

namespace {

constexpr size_t kKeyCapacity = 255;
constexpr size_t kProgramPathCapacity = 511;

Key openForReading(const std::string& key) {
  Key opened;
  if (const int error = Key::open(key, opened)) throw SettingsError(error);
  return opened;
}

Key openForWriting(const std::string& key) {
  Key opened;
  if (const int error = Key::create(key, opened)) throw SettingsError(error);
  return opened;
}

// A backslash counts as separator only when the path has no slash: "/opt/a\b" gives "a\b". A path
// with neither is returned whole.
std::string fileNameOf(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

SettingsError::SettingsError(int code) : std::runtime_error("settings error " + std::to_string(code)), code_(code) {}

std::string computeSettingsKey(const std::string& programPath) {
  const std::string path = programPath.substr(0, kProgramPathCapacity);
  VersionStrings version;
  std::string key;
  // Both fields have to be present, since an empty one would leave a blank level in the key path.
  if (readVersionStrings(path, version) && !version.companyName.empty() && !version.internalName.empty())
    key = "SOFTWARE\\" + version.companyName + "\\" + version.internalName + "\\Settings";
  else
    key = "SOFTWARE\\Unknown Company\\" + fileNameOf(path) + "\\Settings";
  // The cut takes characters from the end, so an overlong key loses its "\Settings" tail first.
  if (key.size() > kKeyCapacity) key.resize(kKeyCapacity);
  return key;
}

uint32_t readDword(const std::string& key, const std::string& name) {
  const Key opened = openForReading(key);
  ValueType type{};
  std::string data;
  if (const int error = opened.query(name, type, data, 4)) throw SettingsError(error);
  if (type != ValueType::Dword || data.size() != 4) throw SettingsError(-1);
  uint32_t value = 0;
  // The stored order is little-endian on every machine: 2C 01 00 00 gives 44 + (1 << 8) = 300.
  // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended over the
  // higher bits.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return value;
}

void writeDword(const std::string& key, const std::string& name, uint32_t value) {
  const Key opened = openForWriting(key);
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 24)};
  if (const int error = opened.set(name, ValueType::Dword, std::string(bytes, 4))) throw SettingsError(error);
}

void readString(const std::string& key, const std::string& name, char* buffer, size_t size) {
  if (size == 0) throw SettingsError(platform::registry::kMoreData);
  // Cleared before the store is touched, so a failed read leaves an empty string; the zeros also
  // terminate the copy below.
  std::memset(buffer, 0, size);
  const Key opened = openForReading(key);
  ValueType type{};
  std::string data;
  if (const int error = opened.query(name, type, data, size)) throw SettingsError(error);
  if (type != ValueType::String) throw SettingsError(-1);
  // A value that fills the buffer exactly keeps its last byte only when that byte is its terminator.
  const size_t length = std::min(data.size(), size - 1);
  std::memcpy(buffer, data.data(), length);
}

void writeString(const std::string& key, const std::string& name, const std::string& text) {
  const Key opened = openForWriting(key);
  const std::string stored = text.substr(0, std::strlen(text.c_str()));  // the text's length, no zero
  if (const int error = opened.set(name, ValueType::String, stored)) throw SettingsError(error);
}

Point readPoint(const std::string& key, const std::string& name) {
  char buffer[80];
  readString(key, name, buffer, sizeof buffer);
  Point point;
  // Both numbers have to parse: "(12, -5)" gives x 12 and y -5, while "(12)" yields only one and
  // throws.
  if (std::sscanf(buffer, "(%d, %d)", &point.x, &point.y) < 2) throw SettingsError(-1);
  return point;
}

void writePoint(const std::string& key, const std::string& name, Point point) {
  // With 32-bit integers the longest form, "(-2147483648, -2147483648)", has 26 characters, so it
  // fits here and in readPoint's buffer.
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "(%d, %d)", point.x, point.y);
  writeString(key, name, buffer);
}

std::string readText(const std::string& key, const std::string& name) {
  char buffer[1024];
  readString(key, name, buffer, sizeof buffer);
  return buffer;
}

}  // namespace soniqa
