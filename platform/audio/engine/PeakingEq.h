// One band of the parametric equalizer: a peaking biquad (centre Hz, bandwidth in semitones, gain dB).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::audio {

class PeakingEq {
 public:
  // Coefficients for a band at the given sample rate; the centre is kept below Nyquist.
  void configure(double rate, double centreHz, double bandwidthSemitones, double gainDb) {
    double nyquistGuard = rate * 0.45;
    double f0 = std::clamp(centreHz, 1.0, nyquistGuard);
    double octaves = std::clamp(bandwidthSemitones, 1.0, 36.0) / 12.0;
    double w0 = 2.0 * M_PI * f0 / rate;
    double sinW = std::sin(w0);
    double alpha = sinW * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / sinW);
    double a = std::pow(10.0, gainDb / 40.0);
    double a0 = 1.0 + alpha / a;
    b0_ = (1.0 + alpha * a) / a0;
    b1_ = (-2.0 * std::cos(w0)) / a0;
    b2_ = (1.0 - alpha * a) / a0;
    a1_ = b1_;
    a2_ = (1.0 - alpha / a) / a0;
    bypass_ = std::fabs(gainDb) < 1e-6;
  }

  // Filters interleaved frames in place; the state per channel carries across calls.
  void process(float* samples, int64_t frames, uint32_t chans) {
    if (state_.size() != chans) state_.assign(chans, State{});
    if (bypass_) return;  // 0 dB: the band is transparent (the state stays silent-consistent)
    for (uint32_t c = 0; c < chans; ++c) {
      State s = state_[c];
      float* p = samples + c;
      for (int64_t i = 0; i < frames; ++i, p += chans) {
        double x = *p;
        double y = b0_ * x + s.z1;
        s.z1 = b1_ * x - a1_ * y + s.z2;
        s.z2 = b2_ * x - a2_ * y;
        *p = static_cast<float>(y);
      }
      state_[c] = s;
    }
  }

  void reset() { state_.assign(state_.size(), State{}); }

 private:
  struct State {
    double z1 = 0, z2 = 0;
  };
  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  bool bypass_ = true;
  std::vector<State> state_;
};

}  // namespace platform::audio
