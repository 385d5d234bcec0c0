/*
 * Keeps typed values in text files, one per key, under a folder in the user's configuration.
 * keyFile turns a backslash path into a file name, and open and create store that name in the Key.
 * query and set cache nothing between calls: each parses the whole file with readValues, and set
 * then changes one entry and has writeValues replace the file. Escaping on writing and unescaping
 * on reading keep arbitrary bytes from being taken for separators.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace platform::registry {

namespace {

// One stored value: its type and raw bytes.
struct Stored {
  ValueType type;
  std::string data;
};
using Values = std::map<std::string, Stored>;

// Escapes every byte that is not a plain printable character, plus '%' and '=', as %XX.
std::string escape(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The space and '=' must not survive, because readValues splits a line at the first of each;
    // line breaks go too, so a value stays on one line.
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '=') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape cut short by the end of the text counts as damage: "50%2" fails here, while
    // "50%25" gives "50%".
    const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// A key's file: lines "sz <name>=<bytes>" and "dword <name>=<decimal>", names and bytes escaped.
int readValues(const std::string& file, Values& values) {
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return errno == ENOENT ? kNotFound : errno;
  std::string content;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) content.append(buffer, n);
  std::fclose(in);
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    const size_t equals = line.find('=');
    if (space == std::string::npos || equals == std::string::npos || equals < space) return kBadData;
    const std::string kind = line.substr(0, space);
    std::string name, data;
    if (!unescape(line.substr(space + 1, equals - space - 1), name)) return kBadData;
    const std::string text = line.substr(equals + 1);
    if (kind == "sz") {
      if (!unescape(text, data)) return kBadData;
      // A name that appears twice keeps its last value.
      values[name] = {ValueType::String, data};
    } else if (kind == "dword") {
      char* end = nullptr;
      // strtoul reports overflow through errno and never clears it, so an older error would
      // otherwise look like one.
      errno = 0;
      const unsigned long number = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || *end || errno || number > 0xFFFFFFFFul) return kBadData;
      const uint32_t value = static_cast<uint32_t>(number);
      // Lowest byte first whatever the machine: 258 is stored as 02 01 00 00, and dwordOf turns it
      // back.
      const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
      values[name] = {ValueType::Dword, std::string(reinterpret_cast<const char*>(bytes), 4)};
    } else {
      return kBadData;
    }
  }
  return 0;
}

uint32_t dwordOf(const std::string& data) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && i < data.size(); ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return value;
}

// Writes the whole key to a temporary file beside it, flushes it, then renames it over the old one:
// a crash or a full disk leaves the old file whole.
int writeValues(const std::string& file, const Values& values) {
  std::string content;
  for (const auto& [name, value] : values) {
    if (value.type == ValueType::Dword)
      content += "dword " + escape(name) + "=" + std::to_string(dwordOf(value.data)) + "\n";
    else
      content += "sz " + escape(name) + "=" + escape(value.data) + "\n";
  }
  // In the same folder as the key, because rename replaces a file atomically only within one file
  // system.
  std::string temporary = file + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno;
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may overwrite errno.
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return error;
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return error;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return error;
  }
  return 0;
}

int makeFolders(const std::string& folder) {
  std::string path;
  size_t start = 0;
  while (start < folder.size()) {
    // Searching from start + 1 skips the slash that ended the last step: "/home/a" creates
    // "/home", then "/home/a".
    size_t slash = folder.find('/', start + 1);
    if (slash == std::string::npos) slash = folder.size();
    path = folder.substr(0, slash);
    if (!path.empty() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    start = slash;
  }
  return 0;
}

// A key name as a file-system name: nothing that could climb out of the store or hide itself.
std::string safeName(const std::string& name) {
  // A dot is not escaped, so ".." becomes "%..%"; no other name can give that, because a '%' in a
  // name turns into %25.
  if (name.empty() || name == "." || name == "..") return "%" + escape(name) + "%";
  std::string out;
  for (unsigned char c : name) {
    if (c == '/' || c == '%' || c < 0x20 || c == 0x7F) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string storeRoot() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string root;
  // A relative path is ignored, as it would move the store with the working directory.
  if (config && *config == '/') {
    root = config;
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return root + "/kafo-registry";
}

// "SOFTWARE\Maker" gives SOFTWARE/Maker.key under the root, so a key's file sits beside the folder
// that holds its subkeys; empty names from doubled separators are skipped.
std::string keyFile(const std::string& path) {
  std::string file = storeRoot();
  size_t start = 0;
  while (start <= path.size()) {
    size_t separator = path.find('\\', start);
    if (separator == std::string::npos) separator = path.size();
    const std::string name = path.substr(start, separator - start);
    if (!name.empty()) file += "/" + safeName(name);
    start = separator + 1;
  }
  return file + ".key";
}

int Key::open(const std::string& path, Key& key) {
  const std::string file = keyFile(path);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return errno == ENOENT ? kNotFound : errno;
  if (!S_ISREG(info.st_mode)) return kBadData;
  key.file_ = file;
  return 0;
}

int Key::create(const std::string& path, Key& key) {
  const std::string file = keyFile(path);
  // Makes the folders but not the file: for a new key, open returns kNotFound until the first set.
  if (const int error = makeFolders(file.substr(0, file.rfind('/')))) return error;
  key.file_ = file;
  return 0;
}

int Key::query(const std::string& name, ValueType& type, std::string& data, size_t capacity) const {
  Values values;
  if (const int error = readValues(file_, values)) return error;
  const auto found = values.find(name);
  if (found == values.end()) return kNotFound;
  type = found->second.type;
  // type is already set here, so a caller that gets kMoreData still learns the type; data of
  // exactly capacity bytes fits.
  if (found->second.data.size() > capacity) return kMoreData;
  data = found->second.data;
  return 0;
}

int Key::set(const std::string& name, ValueType type, const std::string& data) const {
  Values values;
  const int error = readValues(file_, values);
  // A missing file is simply an empty key, but a damaged or unreadable one stops the write, so its
  // contents are not replaced.
  if (error && error != kNotFound) return error;
  std::string stored = data;
  // Pads a short dword with zero bytes and cuts a long one to four.
  if (type == ValueType::Dword) stored.resize(4, '\0');
  values[name] = {type, stored};
  return writeValues(file_, values);
}

}  // namespace platform::registry
