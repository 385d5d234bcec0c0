#include "identifier/fingerprint/Fingerprint.h"

#include "identifier/fingerprint/Codebook.h"

#include <vector>

namespace soniqa {

namespace {

// Quantises each completed anchor and hands its codes to the caller's sink.
struct QuantisingSink {
  int m;
  std::vector<uint8_t> codes;
  std::vector<double> distances;
  void* context;
  FingerprintSink sink;

  static int deliver(void* self, const float* segments, int frameIndex) {
    auto& q = *static_cast<QuantisingSink*>(self);
    quantiseAnchor(segments, q.m, q.codes.data(), q.distances.data());
    return q.sink(q.context, q.m, q.codes.data(), q.distances.data(), frameIndex);
  }
};

}  // namespace

int extractFingerprint(AudioSource& source, void* context, FingerprintSink sink, const FingerprintOptions& options) {
  const int m = options.nearest == 0 ? 1 : options.nearest;
  if (m < 1) return -1;
  QuantisingSink quantising{m, std::vector<uint8_t>(size_t(kSegmentCount) * m),
                            std::vector<double>(size_t(kSegmentCount) * m), context, sink};
  return extractAnchors(source, &quantising, &QuantisingSink::deliver, options);
}

}  // namespace soniqa
