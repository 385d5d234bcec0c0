/*
 * Puts quantisation between the anchor extractor and the caller's sink. The extractor gets a
 * QuantisingSink as its context and calls deliver for each completed anchor, which turns the
 * segments into codes and passes them on. The sink's result goes back to the extractor unchanged,
 * so a non-zero value still stops the run.
 */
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
    // The buffers are overwritten by the next anchor, so a sink must copy whatever it wants to
    // keep.
    quantiseAnchor(segments, q.m, q.codes.data(), q.distances.data());
    return q.sink(q.context, q.m, q.codes.data(), q.distances.data(), frameIndex);
  }
};

QuantisingSink quantisingSink(int m, void* context, FingerprintSink sink) {
  // Four runs of m entries: with m = 3 there are 12, and segment 2 starts at entry 6.
  return {m, std::vector<uint8_t>(size_t(kSegmentCount) * m), std::vector<double>(size_t(kSegmentCount) * m), context, sink};
}

}  // namespace

int extractFingerprint(AudioSource& source, void* context, FingerprintSink sink, const FingerprintOptions& options) {
  const int m = options.nearest == 0 ? 1 : options.nearest;
  if (m < 1) return -1;
  QuantisingSink quantising = quantisingSink(m, context, sink);
  return extractAnchors(source, &quantising, &QuantisingSink::deliver, options);
}

int extractFingerprintAtOffsets(const float* samples, size_t count, std::span<const size_t> offsets,
                                std::span<void* const> contexts, FingerprintSink sink, int nearest) {
  const int m = nearest == 0 ? 1 : nearest;
  if (m < 1) return -1;
  std::vector<QuantisingSink> quantising;
  std::vector<void*> quantisingContexts;
  quantising.reserve(contexts.size());
  for (void* context : contexts) quantising.push_back(quantisingSink(m, context, sink));
  // Addresses are taken only once the vector is complete, because growing it could move the
  // elements.
  for (QuantisingSink& q : quantising) quantisingContexts.push_back(&q);
  return extractAnchorsAtOffsets(samples, count, offsets, quantisingContexts, &QuantisingSink::deliver);
}

}  // namespace soniqa
