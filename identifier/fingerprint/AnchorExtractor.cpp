#include "identifier/fingerprint/Fingerprint.h"

#include "identifier/fingerprint/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <list>
#include <memory>
#include <vector>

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
    analyse();
    if (int r = advanceAnchors(deliver)) return r;
    nextFrame();
    return 0;
  }

 private:
  // Spectrum, band values and onset detection for the frame now in place; an onset starts an anchor.
  void analyse() {
    computeSpectrum();
    computeMagnitudes();
    computeBandValues();
    pickPeak(onsetStrength());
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
  void computeSpectrum() {
    float* windowed = transform_->input();
    const float* older = frame_.data() + (1 - newerHalf_) * kHopSize;
    const float* newer = frame_.data() + newerHalf_ * kHopSize;
    for (int n = 0; n < kHopSize; ++n) windowed[n] = older[n] * window_[n];
    for (int n = 0; n < kHopSize; ++n) windowed[kHopSize + n] = newer[n] * window_[kHopSize + n];
    spectrum_ = transform_->transformInput();
  }

  void computeMagnitudes() {
    double powerSum = 0.0;
    for (int b = 0; b < magnitudeBins_; ++b) {
      double re = spectrum_[b].real();
      double im = spectrum_[b].imag();
      double power = re * re + im * im;
      powerSum += power;
      magnitudes_[b] = static_cast<float>(std::sqrt(power));
    }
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
  int onsetStrength() {
    int strength = 0;
    for (int i = 0; i < candidateCount_; ++i) {
      double product = 1.0;
      for (int h = 1; h <= kHarmonics; ++h) {
        double sum = 0.0;
        for (int b = h * i; b < h * i + h; ++b) sum += magnitudes_[b];
        product *= sum / h;
      }
      if (product > kRiseFactor * double(candidates_[i])) ++strength;
      candidates_[i] = static_cast<float>(product);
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
  // with silence, and the extraction ends with the hop that reaches the end.
  struct Run {
    std::unique_ptr<Extractor> extractor;
    size_t position;
    void* context;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < offsets.size() && i < contexts.size(); ++i)
    if (offsets[i] < count) runs.push_back({std::make_unique<Extractor>(kRequiredRate), offsets[i], contexts[i]});
  for (bool going = !runs.empty(); going;) {
    going = false;
    for (Run& run : runs) {
      if (run.position >= count) continue;
      float* hop = run.extractor->hop();
      const size_t take = std::min<size_t>(kHopSize, count - run.position);
      std::copy(samples + run.position, samples + run.position + take, hop);
      std::fill(hop + take, hop + kHopSize, 0.0f);
      run.position += take;
      going = going || run.position < count;
      if (int r = run.extractor->takeHop(
              [&](const float* segments, int frameIndex) { return sink(run.context, segments, frameIndex); }))
        return r;
    }
  }
  return 0;
}

}  // namespace soniqa
