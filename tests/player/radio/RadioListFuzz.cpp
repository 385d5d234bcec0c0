// libFuzzer target: any bytes as a radio list file, and as the header block, ICY metadata, Ogg
// comments and mid-stream tag a station sends, through the rules that make the panel's texts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "player/radio/RadioList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lirano::radio;
  static const std::string folder = [] {
    char pattern[] = "/tmp/radio-fuzz.XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  const std::string path = folder + "/list.rls";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const std::string key = folder + "/user.key";
  if (auto list = readRadioListFile(QString::fromStdString(path), key)) {
    if (list->size() < kListLines) __builtin_trap();
    for (int n = 1; n <= kStations; ++n) (void)stationFlag(*list, n);
    writeRadioListFile(QString::fromStdString(path), *list, key);
  }
  const std::string text = size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  (void)shoutcastTitle(text);
  (void)wmaTitle(text);
  const std::string block = text + std::string(2, '\0');
  const auto strings = tagStrings(block.c_str());
  (void)headerReports(strings);
  (void)oggTitle(strings);
  return 0;
}
