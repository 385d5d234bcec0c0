/*
 * Checks the frame transforms against the Fourier sum computed directly in double precision. The
 * copying call, forward, is compared with that reference within a tolerance; the in-place path,
 * which fills input() and then calls transformInput(), must equal forward bit for bit. FFTW is
 * tested only where its factory returns a transform.
 */
#include "identifier/fingerprint/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace soniqa {
namespace {

constexpr int N = FrameTransform::kSize;

// The seed is fixed and local, so each call returns the same frame.
std::vector<float> randomFrame() {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> frame(N);
  for (float& v : frame) v = value(random);
  return frame;
}

// The definition, in double precision.
std::vector<std::complex<double>> slowTransform(const std::vector<float>& frame) {
  // Bin k is the sum of frame[n] * exp(-2 pi i k n / N), with no scaling. Starting the product in
  // double keeps k * n out of integer arithmetic.
  std::vector<std::complex<double>> out(FrameTransform::kBins);
  for (int k = 0; k < FrameTransform::kBins; ++k) {
    std::complex<double> sum = 0;
    for (int n = 0; n < N; ++n) sum += double(frame[n]) * std::polar(1.0, -2 * M_PI * double(k) * n / N);
    out[k] = sum;
  }
  return out;
}

void expectMatches(FrameTransform& transform, const std::vector<float>& frame,
                   const std::vector<std::complex<double>>& reference) {
  std::vector<std::complex<float>> out(FrameTransform::kBins);
  transform.forward(frame.data(), out.data());
  for (int k = 0; k < FrameTransform::kBins; ++k) {
    ASSERT_NEAR(out[k].real(), reference[k].real(), 2e-3) << k;
    ASSERT_NEAR(out[k].imag(), reference[k].imag(), 2e-3) << k;
  }
}

TEST(FrameTransform, BothImplementationsComputeTheDiscreteFourierTransform) {
  auto frame = randomFrame();
  auto reference = slowTransform(frame);
  Radix2Transform own;
  expectMatches(own, frame, reference);
  // A second run on the same object fails if the first left state behind that affects the result.
  expectMatches(own, frame, reference);  // reusable
  auto fftw = makeFftwTransform();
  if (fftw) expectMatches(*fftw, frame, reference);
  auto chosen = makeFrameTransform();
  ASSERT_NE(chosen, nullptr);
  expectMatches(*chosen, frame, reference);
}

// The extractor windows into the transform's own input and reads its bins in place: that must be
// bit for bit the copying form, or the client's codes and the index's would drift apart.
TEST(FrameTransform, TheInPlaceFormGivesTheCopyingFormsBinsExactly) {
  auto frame = randomFrame();
  std::vector<std::unique_ptr<FrameTransform>> transforms;
  transforms.push_back(std::make_unique<Radix2Transform>());
  if (auto fftw = makeFftwTransform()) transforms.push_back(std::move(fftw));
  for (auto& transform : transforms) {
    std::vector<std::complex<float>> copied(FrameTransform::kBins);
    transform->forward(frame.data(), copied.data());
    for (int round = 0; round < 2; ++round) {  // the buffers are reused frame after frame
      // The input is filled again in each round, because nothing here relies on it surviving a
      // transform.
      std::copy(frame.begin(), frame.end(), transform->input());
      const std::complex<float>* bins = transform->transformInput();
      for (int k = 0; k < FrameTransform::kBins; ++k) {
        // Exact, unlike the tolerance in expectMatches: both forms run on the same object and must
        // round alike.
        ASSERT_EQ(bins[k].real(), copied[k].real()) << k;
        ASSERT_EQ(bins[k].imag(), copied[k].imag()) << k;
      }
    }
  }
}

TEST(FrameTransform, AnImpulseHasAFlatSpectrum) {
  std::vector<float> frame(N, 0.0f);
  // Only the n = 0 term remains, and its factor is exp(0) = 1, so every bin is 1 + 0i. A transform
  // that divided by N would give 1 / N instead.
  frame[0] = 1.0f;
  Radix2Transform own;
  std::vector<std::complex<float>> out(FrameTransform::kBins);
  own.forward(frame.data(), out.data());
  for (auto bin : out) {
    ASSERT_FLOAT_EQ(bin.real(), 1.0f);
    ASSERT_FLOAT_EQ(bin.imag(), 0.0f);
  }
}

}  // namespace
}  // namespace soniqa
