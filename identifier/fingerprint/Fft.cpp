/*
 * Turns 2048 real samples into bins 0 to 1024 of their spectrum, through FFTW when it was built in
 * and setting it up succeeds, and through a radix-2 transform otherwise. A caller either hands its
 * own arrays to forward, or fills input() and then calls transformInput. Both implementations work
 * in buffers they own, so one object must not run two transforms at the same time.
 */
#include "identifier/fingerprint/Fft.h"

#include <cmath>
#include <mutex>

#ifdef SONIQA_HAVE_FFTW3
#include <fftw3.h>
#endif

namespace soniqa {

Radix2Transform::Radix2Transform() : twiddles_(kSize / 2), bitReversed_(kSize), work_(kSize), input_(kSize), bins_(kBins) {
  for (int k = 0; k < kSize / 2; ++k) {
    double angle = -2.0 * M_PI * k / kSize;
    twiddles_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  }
  int bits = 0;
  while ((1 << bits) < kSize) ++bits;
  // With 2048 points bits is 11, so index 1 maps to 1024 and index 3 to 1536.
  for (int i = 0; i < kSize; ++i) {
    int reversed = 0;
    for (int b = 0; b < bits; ++b) reversed |= ((i >> b) & 1) << (bits - 1 - b);
    bitReversed_[i] = reversed;
  }
}

void Radix2Transform::forward(const float* in, std::complex<float>* out) {
  std::complex<float>* a = work_.data();
  // Scattering the samples into bit-reversed order lets the butterflies below work in place and
  // leave the bins in natural order.
  for (int i = 0; i < kSize; ++i) a[bitReversed_[i]] = {in[i], 0.0f};
  // Each pass joins pairs of transforms of length half. The table holds angles for the full size,
  // so step = 1024 / half scales k to it: half = 4 gives step 256, and k = 3 reads entry 768, an
  // angle of -3/4 pi.
  for (int half = 1, step = kSize / 2; half < kSize; half *= 2, step /= 2) {
    for (int start = 0; start < kSize; start += 2 * half) {
      for (int k = 0; k < half; ++k) {
        std::complex<float> w = twiddles_[k * step];
        std::complex<float> odd = a[start + k + half];
        std::complex<float> t{w.real() * odd.real() - w.imag() * odd.imag(),
                              w.real() * odd.imag() + w.imag() * odd.real()};
        std::complex<float> even = a[start + k];
        a[start + k] = {even.real() + t.real(), even.imag() + t.imag()};
        a[start + k + half] = {even.real() - t.real(), even.imag() - t.imag()};
      }
    }
  }
  // For real input the bins above 1024 are complex conjugates of those below, so they are dropped.
  for (int i = 0; i < kBins; ++i) out[i] = a[i];
}

const std::complex<float>* Radix2Transform::transformInput() {
  forward(input_.data(), bins_.data());
  return bins_.data();
}

#ifdef SONIQA_HAVE_FFTW3
namespace {

// FFTW's planner is not thread-safe; execution of a finished plan is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

class FftwTransform : public FrameTransform {
 public:
  FftwTransform() {
    in_ = fftwf_alloc_real(kSize);
    out_ = fftwf_alloc_complex(kBins);
    std::lock_guard<std::mutex> lock(plannerMutex());
    // The plan is tied to these two buffers, which is why forward has to copy its samples in and
    // its bins out.
    plan_ = fftwf_plan_dft_r2c_1d(kSize, in_, out_, FFTW_ESTIMATE);
  }
  ~FftwTransform() override {
    {
      // The inner scope gives the planner lock back before the buffers are freed; the plan goes
      // first because it refers to them.
      std::lock_guard<std::mutex> lock(plannerMutex());
      if (plan_) fftwf_destroy_plan(plan_);
    }
    fftwf_free(out_);
    fftwf_free(in_);
  }
  bool valid() const { return plan_ && in_ && out_; }

  void forward(const float* in, std::complex<float>* out) override {
    std::copy(in, in + kSize, in_);
    fftwf_execute(plan_);
    for (int i = 0; i < kBins; ++i) out[i] = {out_[i][0], out_[i][1]};
  }
  float* input() override { return in_; }
  // FFTW's complex type is two floats, laid out as std::complex<float>.
  const std::complex<float>* transformInput() override {
    fftwf_execute(plan_);
    return reinterpret_cast<const std::complex<float>*>(out_);
  }

 private:
  float* in_ = nullptr;
  fftwf_complex* out_ = nullptr;
  fftwf_plan plan_ = nullptr;
};

}  // namespace

std::unique_ptr<FrameTransform> makeFftwTransform() {
  auto transform = std::make_unique<FftwTransform>();
  if (!transform->valid()) return nullptr;
  return transform;
}
#else
std::unique_ptr<FrameTransform> makeFftwTransform() { return nullptr; }
#endif

std::unique_ptr<FrameTransform> makeFrameTransform() {
  if (auto fftw = makeFftwTransform()) return fftw;
  return std::make_unique<Radix2Transform>();
}

}  // namespace soniqa
