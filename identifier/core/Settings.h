// The identifier's three settings (window origin, window width, input device) in the per-user store,
// under a key named after the program's version fields. Every helper opens the key anew, closes it
// before returning, and throws SettingsError on any failure; callers fall back to their defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace soniqa {

constexpr const char* kWindowOriginValue = "SoniqaWindowOrigin";
constexpr const char* kWindowWidthValue = "SoniqaWindowWidth";
constexpr const char* kInputDeviceValue = "InputDevice";

// A failed read or write: the store's error code, or -1 for a value of the wrong type or one that does
// not parse.
class SettingsError : public std::runtime_error {
 public:
  explicit SettingsError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// "SOFTWARE\<CompanyName>\<InternalName>\Settings" from the version fields of the program file at
// `programPath`; when they cannot be read, "SOFTWARE\Unknown Company\<file name>\Settings". At most
// 255 characters.
std::string computeSettingsKey(const std::string& programPath);

uint32_t readDword(const std::string& key, const std::string& name);
void writeDword(const std::string& key, const std::string& name, uint32_t value);

// Reads a string value into `buffer` of `size` bytes (zero-filled first); the text ends at the first
// zero or the end of the data.
void readString(const std::string& key, const std::string& name, char* buffer, size_t size);
void writeString(const std::string& key, const std::string& name, const std::string& text);

// "(%d, %d)"
Point readPoint(const std::string& key, const std::string& name);
void writePoint(const std::string& key, const std::string& name, Point point);

std::string readText(const std::string& key, const std::string& name);

}  // namespace soniqa
