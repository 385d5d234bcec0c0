// A source that delivers prepared samples hop by hop and then closes, counting its reads.
#pragma once

#include "identifier/capture/AudioSource.h"

#include <algorithm>
#include <vector>

namespace soniqa {

class SampleSource : public AudioSource {
 public:
  explicit SampleSource(std::vector<float> samples, double rate = 44100.0) : samples_(std::move(samples)) {
    sampleRate = rate;
    isOpen = true;
  }

  int read(int count, float* out) override {
    ++reads;
    if (failAtRead && reads == failAtRead) return -4;
    if (position_ >= samples_.size()) {
      isOpen = false;
      return -1;
    }
    size_t n = std::min<size_t>(count, samples_.size() - position_);
    std::copy_n(samples_.begin() + long(position_), n, out);
    std::fill(out + n, out + count, 0.0f);
    position_ += n;
    return 0;
  }

  int reads = 0;
  int failAtRead = 0;  // the read with this number fails (0: none)

 private:
  std::vector<float> samples_;
  size_t position_ = 0;
};

}  // namespace soniqa
