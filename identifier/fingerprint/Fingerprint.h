// Onset-anchored spectral fingerprints: a live stream of mono samples at 44100 Hz becomes one small
// record per musical onset, four 64-band snapshots of the 2.4 seconds after it, each reduced to the
// indices of its nearest code vectors.
#pragma once

#include "identifier/capture/AudioSource.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace soniqa {

constexpr int kFrameSize = 2048;
constexpr int kHopSize = 1024;
constexpr int kBandCount = 64;
constexpr int kSegmentCount = 4;
constexpr int kAnchorCompleteFrames = 104;  // an anchor is delivered this many frames after its onset

struct FingerprintOptions {
  // How many nearest code indices to keep per segment (m); 0 means 1.
  int nearest = 0;
  // Called once per frame before reading; a non-zero result stops the extractor and is returned.
  int (*poll)(void* argument) = nullptr;
  void* pollArgument = nullptr;
  // Set to false at start and to true once a sample above 0.1 arrives (positive excursions only).
  bool* signalSeen = nullptr;
};

// Receives each completed anchor: codes holds 4 x m code indices (segment 0's m nearest first, then
// segment 1's, 2's, 3's), distances their squared distances in the same order; frameIndex is the frame
// of the onset. A non-zero result stops the extractor and is returned.
using FingerprintSink = int (*)(void* context, int m, const uint8_t* codes, const double* distances,
                                int frameIndex);

// Runs until the source closes or a read fails (0), poll or sink return non-zero (that value), or at
// once with -1 when the source's rate is not exactly 44100 Hz (or nearest is negative). Pending
// anchors are discarded.
int extractFingerprint(AudioSource& source, void* context, FingerprintSink sink, const FingerprintOptions& options);

// The same extraction, handing over each completed anchor before quantisation: segments holds the
// 4 x 64 band values with each segment's mean removed (for training codebooks and inspecting
// anchors). options.nearest is not used.
using AnchorSink = int (*)(void* context, const float* segments, int frameIndex);
int extractAnchors(AudioSource& source, void* context, AnchorSink sink, const FingerprintOptions& options);

// The extraction of extractFingerprint over samples held in memory (44100 Hz mono), once from each
// offset, with each offset's anchors going to the sink with its own context: the same anchors as a
// source over samples[offset, count) would give, but the offsets advance side by side, so that each
// stretch of samples is read from memory once and not once per offset. Offsets at or past the end
// give nothing. Returns 0, or the first non-zero result of the sink.
int extractFingerprintAtOffsets(const float* samples, size_t count, std::span<const size_t> offsets,
                                std::span<void* const> contexts, FingerprintSink sink, int nearest);
int extractAnchorsAtOffsets(const float* samples, size_t count, std::span<const size_t> offsets,
                            std::span<void* const> contexts, AnchorSink sink);

}  // namespace soniqa
