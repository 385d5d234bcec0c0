// TAGS_Read: tag values of the file behind a stream, through TagLib.
#include "platform/audio/tags.h"

#include "platform/audio/engine/Engine.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

struct Placeholder {
  const char* code;
  const char* property;
};
constexpr Placeholder kPlaceholders[] = {
    {"TITL", "TITLE"},     {"ARTI", "ARTIST"},    {"ALBM", "ALBUM"},     {"GNRE", "GENRE"},
    {"YEAR", "DATE"},      {"CMNT", "COMMENT"},   {"TRCK", "TRACKNUMBER"}, {"COMP", "COMPOSER"},
    {"COPY", "COPYRIGHT"}, {"SUBT", "SUBTITLE"},  {"AART", "ALBUMARTIST"}, {"DISC", "DISCNUMBER"},
};

// Compares four characters only, so the code may run on into other text: for %TITLE it matches
// TITL, and fill then copies the E as plain text. nullptr makes fill copy the percent sign itself.
const char* propertyFor(const char* code) {
  for (const Placeholder& p : kPlaceholders)
    if (std::strncmp(code, p.code, 4) == 0) return p.property;
  return nullptr;
}

// A property can hold several values; just the first is used, converted to UTF-8.
std::string valueOf(const TagLib::PropertyMap& tags, const char* property) {
  auto it = tags.find(property);
  if (it == tags.end() || it->second.isEmpty()) return {};
  return it->second.front().to8Bit(true);
}

// Replaces each %XXXX placeholder of fmt by its tag value; other text is copied.
std::string fill(const char* fmt, const TagLib::PropertyMap& tags) {
  std::string out;
  for (const char* p = fmt; *p;) {
    // Tested before the placeholders and consumes both signs, so %%TITL gives the literal text
    // %TITL.
    if (*p == '%' && p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // With four characters known to follow, the step of 5 below cannot jump past the terminating
    // null.
    if (*p == '%' && std::strlen(p + 1) >= 4) {
      if (const char* property = propertyFor(p + 1)) {
        out += valueOf(tags, property);
        p += 5;
        continue;
      }
    }
    out += *p++;
  }
  return out;
}

// Shared by TAGS_Read and TAGS_ReadFile, so a call to either replaces the text the other returned
// in this thread.
thread_local std::string result;

const char* readTags(const std::string& path, const char* fmt) {
  TagLib::PropertyMap tags;
  struct stat st {};
  // Only regular files: opening a FIFO or a device could block the caller.
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The false skips reading audio properties such as length and bit rate, which the tags do not
    // need.
    TagLib::FileRef file(path.c_str(), false);
    if (!file.isNull() && file.file()) tags = file.file()->properties();
  }
  // fill builds its own string before result is replaced, so fmt may even point into the previous
  // result.
  result = fill(fmt, tags);
  return result.c_str();
}

}  // namespace

extern "C" {

const char* TAGS_Read(DWORD handle, const char* fmt) {
  if (!fmt) fmt = "";
  auto ch = platform::audio::Engine::instance().channel(handle);
  return readTags(ch ? ch->filename() : std::string(), fmt);
}

const char* TAGS_ReadFile(const char* path, const char* fmt) {
  return readTags(path ? path : "", fmt ? fmt : "");
}

}  // extern "C"
