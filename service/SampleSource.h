// An AudioSource over samples held in memory (44100 Hz mono), read as fast as asked. The indexer feeds
// the extractor from it at several starting phases; benchmarks feed it noisy excerpts.
#pragma once

#include "identifier/capture/AudioSource.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace soniqa::service {

class SampleSource : public AudioSource {
 public:
  SampleSource(const float* samples, size_t count) : samples_(samples), count_(count) {
    sampleRate = 44100.0;
    isOpen = true;
  }
  // Like a file that ends: the last read is filled up with silence and closes the source.
  int read(int count, float* out) override {
    if (!isOpen) return -1;
    size_t take = std::min(static_cast<size_t>(count), count_ - position_);
    std::copy(samples_ + position_, samples_ + position_ + take, out);
    std::fill(out + take, out + count, 0.0f);
    position_ += take;
    if (position_ >= count_) isOpen = false;
    return 0;
  }
  int skipToNow() override { return 0; }
  int length() override { return static_cast<int>(count_); }
  size_t position() const { return position_; }

 private:
  const float* samples_;
  size_t count_;
  size_t position_ = 0;
};

}  // namespace soniqa::service
