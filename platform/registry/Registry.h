// A small typed key/value store standing where the per-user registry stands on other systems: a key is
// a path of names ("SOFTWARE\Maker\Program\Settings"), a value is a string or a 32-bit number. Each key
// is one file under the user's configuration folder; a write replaces that file atomically.
//
// Every call returns 0 or an error code: the system's errno values for file-system failures, and
//   kNotFound  (2)   the key or the value does not exist
//   kMoreData  (234) the value does not fit the caller's buffer
//   kBadData   (13)  the key's file is damaged
#pragma once

#include <cstdint>
#include <string>

namespace platform::registry {

constexpr int kNotFound = 2;
constexpr int kBadData = 13;
constexpr int kMoreData = 234;

enum class ValueType : uint32_t { String = 1, Dword = 4 };

// The folder that holds the store: $XDG_CONFIG_HOME (else ~/.config) + "/kafo-registry".
std::string storeRoot();

class Key {
 public:
  // Opens an existing key for reading.
  static int open(const std::string& path, Key& key);
  // Opens a key for writing, creating it (and its parents) when missing.
  static int create(const std::string& path, Key& key);

  // Reads a value's type and raw bytes (a dword is 4 little-endian bytes). With `capacity` smaller than
  // the data, kMoreData and nothing copied, as the classic call does.
  int query(const std::string& name, ValueType& type, std::string& data, size_t capacity = SIZE_MAX) const;

  // Stores a value (string bytes as given; a dword as 4 little-endian bytes).
  int set(const std::string& name, ValueType type, const std::string& data) const;

  // The file that holds this key (for tests and tools).
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// Where a key path's file lives; names that could leave the store ("..", "/", control characters) are
// escaped, so a key path never reaches outside storeRoot().
std::string keyFile(const std::string& path);

}  // namespace platform::registry
