// The 2048-point forward transform of a real frame, without normalisation: bins 0 ... 1024.
// Two implementations: FFTW3 (used when the build finds it) and our own radix-2 transform.
#pragma once

#include <complex>
#include <memory>
#include <vector>

namespace soniqa {

class FrameTransform {
 public:
  static constexpr int kSize = 2048;
  static constexpr int kBins = kSize / 2 + 1;
  virtual ~FrameTransform() = default;
  // in: kSize real samples; out: kBins complex bins.
  virtual void forward(const float* in, std::complex<float>* out) = 0;
  // The same transform on the transform's own buffers, for a caller that writes the frame in place
  // and reads the bins where they are made: no copy in or out, which at 4 phases and 43 frames a
  // second is a good part of an indexing run. input() holds kSize samples; the bins returned stay
  // valid until the next call.
  virtual float* input() = 0;
  virtual const std::complex<float>* transformInput() = 0;
};

// Our own iterative radix-2 transform (complex, with precomputed twiddles and bit reversal).
class Radix2Transform : public FrameTransform {
 public:
  Radix2Transform();
  void forward(const float* in, std::complex<float>* out) override;
  float* input() override { return input_.data(); }
  const std::complex<float>* transformInput() override;

 private:
  std::vector<std::complex<float>> twiddles_;
  std::vector<int> bitReversed_;
  std::vector<std::complex<float>> work_;
  std::vector<float> input_;
  std::vector<std::complex<float>> bins_;
};

// FFTW3's real-input transform; nullptr when the build has no FFTW3.
std::unique_ptr<FrameTransform> makeFftwTransform();
// The transform the extractor uses: FFTW3 when present, ours otherwise.
std::unique_ptr<FrameTransform> makeFrameTransform();

}  // namespace soniqa
