// A source of mono float samples, read by the fingerprint extractor.
#pragma once

#include <atomic>

namespace soniqa {

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // Delivers the next count samples into out, blocking until they exist. Returns 0, -1 when the
  // source is not open, or a platform error code (negative).
  virtual int read(int count, float* out) = 0;
  // Moves the read position to the newest sound. Returns 0 or an error; a source without a notion
  // of "now" answers -1.
  virtual int skipToNow() { return -1; }
  // Total number of samples the source can deliver; 0 for a live source.
  virtual int length() { return 0; }

  // Rate of the delivered samples in Hz, 0 until opened. Atomic because the identify task reads it
  // while the user-interface thread may reopen the source.
  std::atomic<double> sampleRate{0.0};
  // True while the source can deliver samples.
  std::atomic<bool> isOpen{false};
};

}  // namespace soniqa
