// libFuzzer target: any bytes as an audio file whose tags are read with each format text the tag panel
// uses, through the same call as the panel.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/audio/tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The tag reader picks its format by the file name's extension: the one the bytes start like, or one
  // chosen by the length, so every family of tag formats is reached.
  static const char* const kExtensions[] = {".mp3", ".ogg", ".flac", ".m4a", ".ape", ".wv"};
  const std::string head(reinterpret_cast<const char*>(data), size < 4 ? size : 4);
  const char* extension = head.rfind("ID3", 0) == 0 ? ".mp3"
                          : head == "OggS"           ? ".ogg"
                          : head == "fLaC"           ? ".flac"
                          : head == "wvpk"           ? ".wv"
                                                     : kExtensions[size % 6];
  char path[] = "/tmp/lirano-tag-fuzz-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  const std::string named = std::string(path) + extension;
  if (written && ::rename(path, named.c_str()) == 0) {
    for (const char* format : {"%TRCK", "%TITL", "%ARTI", "%ALBM", "%GNRE", "%YEAR", "%CMNT"})
      if (!TAGS_ReadFile(named.c_str(), format)) __builtin_trap();
    ::unlink(named.c_str());
  } else {
    ::unlink(path);
  }
  return 0;
}
