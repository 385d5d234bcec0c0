// Any bytes as an audio file: the file source must refuse them or deliver samples, never crash.
#include "identifier/capture/FileSource.h"

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  static const std::string path = "/tmp/soniqa_file_source_fuzz." + std::to_string(getpid());
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }
  soniqa::FileSource source;
  if (source.open(path, soniqa::FileSource::Pace::AsFastAsRead) == 0) {
    std::vector<float> hop(1024);
    // Bounded: a hostile header may announce hours of sound.
    for (int i = 0; i < 2000 && source.isOpen; ++i) {
      if (source.read(1024, hop.data()) != 0) break;
      for (float v : hop) {
        if (!(v >= -1.0f && v <= 1.0f)) __builtin_trap();  // never beyond full scale, never NaN
      }
    }
  }
  std::remove(path.c_str());
  return 0;
}
