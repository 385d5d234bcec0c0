#include "identifier/fingerprint/Fingerprint.h"

#include "identifier/fingerprint/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <list>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace soniqa {

namespace {

constexpr double kRequiredRate = 44100.0;
constexpr int kFirstBandBin = 24;       // band k covers bins 24 + 2k and 25 + 2k
constexpr int kHistoryFrames = 64;      // frames in the running band means
constexpr double kFloorFactor = 0.2;
constexpr double kLowestFloor = 0.01;
constexpr double kRiseFactor = 10.0;
constexpr double kRearmFraction = 0.4;
constexpr float kSignalThreshold = 0.1f;
constexpr int kHarmonics = 4;
constexpr int kSegmentSpacing = 32;     // segment s starts 32 s frames after the onset
constexpr int kSegmentFrames = 8;
static_assert(kFrameSize == 2 * kHopSize, "a frame is two hops: its halves alternate as older and newer");

// Each product is one rounding, so the wider form gives the same samples as the plain one. Chosen at
// run time by a plain test of the processor rather than by an ifunc resolver, which runs before the
// sanitizers' runtimes are ready.
// The loop itself, inlined into each form so that each is compiled for its own instruction set.
[[gnu::always_inline]] inline void windowProducts(const float* __restrict samples, const float* __restrict window,
                                                  float* __restrict out, int count) {
  for (int n = 0; n < count; ++n) out[n] = samples[n] * window[n];
}

void applyWindowPlain(const float* samples, const float* window, float* out, int count) {
  windowProducts(samples, window, out, count);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void applyWindowAvx2(const float* samples, const float* window, float* out, int count) {
  windowProducts(samples, window, out, count);
}
#endif

void applyWindow(const float* samples, const float* window, float* out, int count) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return applyWindowAvx2(samples, window, out, count);
#endif
  applyWindowPlain(samples, window, out, count);
}

struct Anchor {
  int frameIndex;
  std::array<float, kSegmentCount * kBandCount> segments{};
};

// The state of one extraction: one frame of sound in, band values, onset detection, anchors out.
class Extractor {
 public:
  explicit Extractor(double sampleRate)
      : sampleRate_(sampleRate),
        pitchBins_(static_cast<int>(5000.0 * kFrameSize / sampleRate)),
        magnitudeBins_(std::max(kFirstBandBin + 2 * kBandCount, pitchBins_)),
        candidateCount_(pitchBins_ / 4),
        window_(makeWindow()),
        transform_(makeFrameTransform()),
        frame_(kFrameSize, 0.0f),
        magnitudes_(magnitudeBins_),
        powers_(magnitudeBins_),
        bandRing_(kHistoryFrames * kBandCount, 0.0f),
        bandSums_(kBandCount, 0.0f),
        bandValues_(kBandCount),
        candidates_(candidateCount_, 0.0f) {}

  // Where the next hop of samples goes: the half of the frame that held its older hop.
  float* hop() { return frame_.data() + newerHalf_ * kHopSize; }
  int frameIndex() const { return frameIndex_; }

  // All of a hop once its samples are in hop(): analysis, the anchors, the slide on.
  template <typename Deliver>
  int takeHop(Deliver&& deliver) {
    return takeFrame(frame_.data() + (1 - newerHalf_) * kHopSize, frame_.data() + newerHalf_ * kHopSize, deliver);
  }

  // The same for a frame whose two hops the caller holds elsewhere (samples already in memory need
  // not be copied into hop() first).
  template <typename Deliver>
  int takeFrame(const float* older, const float* newer, Deliver&& deliver) {
    analyse(older, newer);
    if (int r = advanceAnchors(deliver)) return r;
    nextFrame();
    return 0;
  }

 private:
  // Spectrum, band values and onset detection for the frame; an onset starts an anchor.
  void analyse(const float* older, const float* newer) {
    computeSpectrum(older, newer);
    computeMagnitudes();
    // The onsets need only the magnitudes: counted first, they are worked out while the floor's
    // long sum, which the band values wait for, is still being added up.
    const int strength = onsetStrength();
    computeBandValues();
    pickPeak(strength);
  }

  // Adds this frame to each anchor under way and hands over the complete ones, oldest first.
  template <typename Deliver>
  int advanceAnchors(Deliver&& deliver) {
    for (auto anchor = anchors_.begin(); anchor != anchors_.end();) {
      int d = frameIndex_ - anchor->frameIndex;
      int s = d / kSegmentSpacing;
      int r = (d / kSegmentFrames) % 4;
      if (s >= kSegmentCount || (s == kSegmentCount - 1 && r >= 1)) {
        removeSegmentMeans(*anchor);
        if (int result = deliver(anchor->segments.data(), anchor->frameIndex)) return result;
        anchor = anchors_.erase(anchor);
        continue;
      }
      if (r == 0) accumulate(*anchor, s);
      ++anchor;
    }
    return 0;
  }

  // Slides the frame on by one hop: the newer half becomes the older one (no samples move).
  void nextFrame() {
    newerHalf_ = 1 - newerHalf_;
    ++frameIndex_;
  }

  static std::vector<float> makeWindow() {
    std::vector<float> window(kFrameSize);
    for (int n = 0; n < kFrameSize; ++n) {
      window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * n / kFrameSize));
    }
    return window;
  }

  // The frame is its older half followed by its newer one, windowed straight into the transform.
  void computeSpectrum(const float* older, const float* newer) {
    float* windowed = transform_->input();
    applyWindow(older, window_.data(), windowed, kHopSize);
    applyWindow(newer, window_.data() + kHopSize, windowed + kHopSize, kHopSize);
    spectrum_ = transform_->transformInput();
  }

  // Each bin's power in double and its square root as the magnitude; the powers are then summed in
  // bin order, so the floor is the same whatever the vector width of the first loop.
  void computeMagnitudes() {
    const std::complex<float>* bins = spectrum_;
    float* magnitudes = magnitudes_.data();
    double* powers = powers_.data();
    int b = 0;
#ifdef __SSE2__
    for (; b + 4 <= magnitudeBins_; b += 4) {
      const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(bins + b));
      const __m128 y = _mm_loadu_ps(reinterpret_cast<const float*>(bins + b + 2));
      const __m128 re = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 im = _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128d re01 = _mm_cvtps_pd(re), re23 = _mm_cvtps_pd(_mm_movehl_ps(re, re));
      const __m128d im01 = _mm_cvtps_pd(im), im23 = _mm_cvtps_pd(_mm_movehl_ps(im, im));
      const __m128d p01 = _mm_add_pd(_mm_mul_pd(re01, re01), _mm_mul_pd(im01, im01));
      const __m128d p23 = _mm_add_pd(_mm_mul_pd(re23, re23), _mm_mul_pd(im23, im23));
      _mm_storeu_pd(powers + b, p01);
      _mm_storeu_pd(powers + b + 2, p23);
      _mm_storeu_ps(magnitudes + b, _mm_movelh_ps(_mm_cvtpd_ps(_mm_sqrt_pd(p01)), _mm_cvtpd_ps(_mm_sqrt_pd(p23))));
    }
#endif
    for (; b < magnitudeBins_; ++b) {
      double re = bins[b].real();
      double im = bins[b].imag();
      powers[b] = re * re + im * im;
      magnitudes[b] = static_cast<float>(std::sqrt(powers[b]));
    }
    double powerSum = 0.0;
    for (b = 0; b < magnitudeBins_; ++b) powerSum += powers[b];
    floor_ = kFloorFactor * std::sqrt(powerSum / magnitudeBins_);
    if (floor_ < kLowestFloor) floor_ = kLowestFloor;
  }

  double floored(float magnitude) const { return magnitude < floor_ ? floor_ : double(magnitude); }

  void computeBandValues() {
    float* row = bandRing_.data() + ringRow_ * kBandCount;
    for (int k = 0; k < kBandCount; ++k) {
      double low = floored(magnitudes_[kFirstBandBin + 2 * k]);
      double high = floored(magnitudes_[kFirstBandBin + 2 * k + 1]);
      float e = static_cast<float>(0.5 * std::log(low * high));
      bandValues_[k] = e;
      bandSums_[k] = static_cast<float>(double(bandSums_[k]) + double(e) - double(row[k]));
      row[k] = e;
    }
    ringRow_ = (ringRow_ + 1) % kHistoryFrames;
  }

  // Counts the pitch candidates whose harmonic product rose more than tenfold since the last frame.
  // Candidate i's product is the mean magnitude of bins [h i, h i + h) multiplied over the harmonics
  // h = 1 ... 4, each sum taken in bin order. Written out per harmonic (halving and quartering are
  // exact, so they are multiplications) so that the candidates are computed side by side in vectors.
  int onsetStrength() {
    static_assert(kHarmonics == 4, "the products below are written out for four harmonics");
    const float* m = magnitudes_.data();
    float* previous = candidates_.data();
    int strength = 0;
    for (int i = 0; i < candidateCount_; ++i) {
      const double first = m[i];
      const double second = double(m[2 * i]) + double(m[2 * i + 1]);
      const double third = (double(m[3 * i]) + double(m[3 * i + 1])) + double(m[3 * i + 2]);
      const double fourth = ((double(m[4 * i]) + double(m[4 * i + 1])) + double(m[4 * i + 2])) + double(m[4 * i + 3]);
      const double product = ((first * (second * 0.5)) * (third / 3.0)) * (fourth * 0.25);
      strength += product > kRiseFactor * double(previous[i]);
      previous[i] = static_cast<float>(product);
    }
    return strength;
  }

  void pickPeak(int strength) {
    maxOnset_ = std::max(maxOnset_, double(strength));
    maxOnset_ = maxOnset_ - maxOnset_ * kFrameSize / sampleRate_;
    if (strength < kRearmFraction * maxOnset_) {
      armed_ = true;
    } else if (armed_ && strength > maxOnset_) {
      armed_ = false;
      anchors_.push_back(Anchor{frameIndex_, {}});
    }
  }

  void accumulate(Anchor& anchor, int segment) {
    float* values = anchor.segments.data() + segment * kBandCount;
    for (int k = 0; k < kBandCount; ++k) {
      double deviation = double(bandValues_[k]) - double(bandSums_[k]) / kHistoryFrames;
      values[k] = static_cast<float>(double(values[k]) + deviation * 0.125);
    }
  }

  static void removeSegmentMeans(Anchor& anchor) {
    for (int s = 0; s < kSegmentCount; ++s) {
      float* values = anchor.segments.data() + s * kBandCount;
      double sum = 0.0;
      for (int k = 0; k < kBandCount; ++k) sum += values[k];
      double mean = sum / kBandCount;
      for (int k = 0; k < kBandCount; ++k) values[k] = static_cast<float>(double(values[k]) - mean);
    }
  }

  const double sampleRate_;
  const int pitchBins_;       // t: 5000 Hz in bins
  const int magnitudeBins_;   // B
  const int candidateCount_;  // C
  const std::vector<float> window_;
  std::unique_ptr<FrameTransform> transform_;
  std::vector<float> frame_;  // two hops of samples; which half is the newer one alternates
  int newerHalf_ = 1;
  const std::complex<float>* spectrum_ = nullptr;  // the transform's bins of the current frame
  std::vector<float> magnitudes_;
  std::vector<double> powers_;  // of the current frame's bins, summed for the floor
  double floor_ = kLowestFloor;
  std::vector<float> bandRing_;
  int ringRow_ = 0;
  std::vector<float> bandSums_;
  std::vector<float> bandValues_;
  std::vector<float> candidates_;
  double maxOnset_ = 0.0;
  bool armed_ = false;
  int frameIndex_ = 0;
  std::list<Anchor> anchors_;
};

bool hasSignal(const float* samples, int count) {
  return std::any_of(samples, samples + count, [](float sample) { return sample > kSignalThreshold; });
}

template <typename Deliver>
int runExtraction(AudioSource& source, const FingerprintOptions& options, Deliver&& deliver) {
  if (source.sampleRate != kRequiredRate) return -1;
  Extractor extractor(kRequiredRate);
  if (options.signalSeen) *options.signalSeen = false;
  while (source.isOpen) {
    if (options.poll) {
      if (int r = options.poll(options.pollArgument)) return r;
    }
    if (source.read(kHopSize, extractor.hop()) != 0) return 0;
    if (options.signalSeen && !*options.signalSeen && hasSignal(extractor.hop(), kHopSize)) {
      *options.signalSeen = true;
    }
    if (int r = extractor.takeHop(deliver)) return r;
  }
  return 0;
}

}  // namespace

int extractAnchors(AudioSource& source, void* context, AnchorSink sink, const FingerprintOptions& options) {
  return runExtraction(source, options,
                       [&](const float* segments, int frameIndex) { return sink(context, segments, frameIndex); });
}

int extractAnchorsAtOffsets(const float* samples, size_t count, std::span<const size_t> offsets,
                            std::span<void* const> contexts, AnchorSink sink) {
  // Each offset reads its hops as a source over samples[offset, count) would: the last hop filled up
  // with silence, and the extraction ends with the hop that reaches the end. The frames are read
  // where the samples lie; only the first frame's older half (silence) and a last hop that reaches
  // past the end are held apart.
  static const std::vector<float> silence(kHopSize, 0.0f);
  struct Run {
    std::unique_ptr<Extractor> extractor;
    size_t position;
    void* context;
    const float* older;
    std::vector<float> lastHop;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < offsets.size() && i < contexts.size(); ++i)
    if (offsets[i] < count)
      runs.push_back({std::make_unique<Extractor>(kRequiredRate), offsets[i], contexts[i], silence.data(), {}});
  for (bool going = !runs.empty(); going;) {
    going = false;
    for (Run& run : runs) {
      if (run.position >= count) continue;
      const float* newer = samples + run.position;
      const size_t take = std::min<size_t>(kHopSize, count - run.position);
      if (take < kHopSize) {
        run.lastHop.assign(newer, newer + take);
        run.lastHop.resize(kHopSize, 0.0f);
        newer = run.lastHop.data();
      }
      run.position += take;
      going = going || run.position < count;
      auto deliver = [&](const float* segments, int frameIndex) { return sink(run.context, segments, frameIndex); };
      if (int r = run.extractor->takeFrame(run.older, newer, deliver)) return r;
      run.older = newer;
    }
  }
  return 0;
}

}  // namespace soniqa
