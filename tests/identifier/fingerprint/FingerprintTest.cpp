#include "identifier/fingerprint/Fingerprint.h"

#include "identifier/fingerprint/Codebook.h"
#include "SampleSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace soniqa {
namespace {

struct Delivery {
  int frameIndex;
  int readsSoFar;  // the extractor had read this many hops when the anchor arrived
  int m;
  std::vector<uint8_t> codes;
  std::vector<double> distances;
};

struct Recorder {
  SampleSource* source;
  std::vector<Delivery> deliveries;
  int stopAt = 0;  // return this from the sink at the first delivery (0: go on)

  static int sink(void* self, int m, const uint8_t* codes, const double* distances, int frameIndex) {
    auto* r = static_cast<Recorder*>(self);
    r->deliveries.push_back({frameIndex, r->source->reads, m, {codes, codes + 4 * m}, {distances, distances + 4 * m}});
    return r->stopAt;
  }
};

std::vector<float> silence(int hops) { return std::vector<float>(size_t(hops) * kHopSize, 0.0f); }

// Single-sample clicks on silence, each 100 samples into its hop, so it first shows in that frame.
std::vector<float> clicks(int hops, const std::vector<int>& atHops) {
  std::vector<float> samples = silence(hops);
  for (int hop : atHops) samples[size_t(hop) * kHopSize + 100] = 0.9f;
  return samples;
}

TEST(Fingerprint, SilenceMakesNoAnchorAndNoSignal) {
  SampleSource source(silence(300));
  Recorder recorder{&source, {}};
  bool signalSeen = true;  // the extractor resets it
  FingerprintOptions options;
  options.signalSeen = &signalSeen;
  EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, options), 0);
  EXPECT_TRUE(recorder.deliveries.empty());
  EXPECT_FALSE(signalSeen);
  EXPECT_EQ(source.reads, 301);  // every hop, then the read that found the end
}

// The first click only arms the detector (it starts disarmed); each later click starts an anchor,
// delivered while frame f + 104 is processed, oldest first, even while others are under way.
TEST(Fingerprint, AnchorsStartAtOnsetsAndArriveAfter104Frames) {
  SampleSource source(clicks(400, {10, 30, 50, 200, 215}));
  Recorder recorder{&source, {}};
  FingerprintOptions options;
  options.nearest = 2;
  EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, options), 0);
  std::vector<int> frames;
  for (const auto& d : recorder.deliveries) {
    frames.push_back(d.frameIndex);
    EXPECT_EQ(d.readsSoFar, d.frameIndex + kAnchorCompleteFrames + 1) << d.frameIndex;
    EXPECT_EQ(d.m, 2);
    for (int s = 0; s < 4; ++s) EXPECT_LE(d.distances[2 * s], d.distances[2 * s + 1]);
  }
  EXPECT_EQ(frames, (std::vector<int>{30, 50, 200, 215}));
}

// Sound in the very first frame counts every candidate (the previous products are all 0): that raises
// the decaying maximum, which is what arms the detector for the next onset, but makes no anchor.
TEST(Fingerprint, TheFirstFrameArmsTheDetectorWithoutAnAnchor) {
  SampleSource source(clicks(200, {0, 20}));
  Recorder recorder{&source, {}};
  EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, {}), 0);
  ASSERT_EQ(recorder.deliveries.size(), 1u);
  EXPECT_EQ(recorder.deliveries[0].frameIndex, 20);
}

TEST(Fingerprint, AnchorsStillUnderWayAreDroppedAtTheEnd) {
  SampleSource source(clicks(150, {10, 30, 100}));  // the anchor at 100 would complete at 204
  Recorder recorder{&source, {}};
  EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, {}), 0);
  ASSERT_EQ(recorder.deliveries.size(), 1u);
  EXPECT_EQ(recorder.deliveries[0].frameIndex, 30);
}

TEST(Fingerprint, NearestZeroMeansOne) {
  SampleSource source(clicks(200, {10, 30}));
  Recorder recorder{&source, {}};
  EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, {}), 0);
  ASSERT_EQ(recorder.deliveries.size(), 1u);
  EXPECT_EQ(recorder.deliveries[0].m, 1);
  EXPECT_EQ(recorder.deliveries[0].codes.size(), 4u);
}

TEST(Fingerprint, ASourceNotAt44100IsRefusedBeforeReading) {
  for (double rate : {48000.0, 44100.5, 0.0, 22050.0}) {
    SampleSource source(clicks(200, {10, 30}), rate);
    Recorder recorder{&source, {}};
    EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, {}), -1) << rate;
    EXPECT_EQ(source.reads, 0);
  }
}

TEST(Fingerprint, SignalMeansASampleAboveOneTenth) {
  struct Case {
    float sample;
    bool seen;
  };
  for (Case c : {Case{0.1f, false}, Case{0.1001f, true}, Case{-0.5f, false}, Case{1.0f, true}}) {
    std::vector<float> samples = silence(20);
    samples[5000] = c.sample;
    SampleSource source(samples);
    Recorder recorder{&source, {}};
    bool signalSeen = !c.seen;
    FingerprintOptions options;
    options.signalSeen = &signalSeen;
    extractFingerprint(source, &recorder, &Recorder::sink, options);
    EXPECT_EQ(signalSeen, c.seen) << c.sample;
  }
}

struct PollCounter {
  int calls = 0;
  int stopAtCall = 0;
  int result = 0;
  static int poll(void* self) {
    auto* p = static_cast<PollCounter*>(self);
    return ++p->calls == p->stopAtCall ? p->result : 0;
  }
};

TEST(Fingerprint, PollRunsBeforeEachReadAndItsResultStops) {
  SampleSource source(silence(50));
  Recorder recorder{&source, {}};
  PollCounter poll{0, 3, -3};
  FingerprintOptions options;
  options.poll = &PollCounter::poll;
  options.pollArgument = &poll;
  EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, options), -3);
  EXPECT_EQ(source.reads, 2);
}

TEST(Fingerprint, SinkResultStopsAtOnce) {
  SampleSource source(clicks(400, {10, 30, 50}));
  Recorder recorder{&source, {}, -10};
  EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, {}), -10);
  ASSERT_EQ(recorder.deliveries.size(), 1u);
  EXPECT_EQ(source.reads, 30 + kAnchorCompleteFrames + 1);
}

TEST(Fingerprint, AReadFailureEndsQuietly) {
  SampleSource source(clicks(400, {10, 30, 50}));
  source.failAtRead = 140;  // after the first anchor, before the second
  Recorder recorder{&source, {}};
  EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, {}), 0);
  EXPECT_EQ(recorder.deliveries.size(), 1u);
  EXPECT_EQ(source.reads, 140);
}

TEST(Fingerprint, ANegativeNearestIsRefused) {
  SampleSource source(silence(10));
  Recorder recorder{&source, {}};
  FingerprintOptions options;
  options.nearest = -2;
  EXPECT_EQ(extractFingerprint(source, &recorder, &Recorder::sink, options), -1);
  EXPECT_EQ(source.reads, 0);
}

// Notes of a few harmonics with a sharp attack every half second: anchors follow the attacks, and
// their segments arrive with the mean removed.
std::vector<float> notes(int count, std::vector<int>& startHops) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> pitch(200.0, 800.0);
  const int spacing = 22050;
  std::vector<float> samples(size_t(count + 3) * spacing, 0.0f);
  for (int n = 0; n < count; ++n) {
    int start = spacing + n * spacing + 300;
    startHops.push_back(start / kHopSize);
    double f = pitch(random);
    for (int i = 0; i < spacing; ++i) {
      double envelope = std::exp(-i / 6000.0);
      double v = 0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * f * h * i / 44100.0) / h;
      samples[size_t(start + i)] += static_cast<float>(0.2 * envelope * v);
    }
  }
  return samples;
}

struct SegmentRecorder {
  std::vector<int> frames;
  double largestSegmentMean = 0;
  static int sink(void* self, const float* segments, int frameIndex) {
    auto* r = static_cast<SegmentRecorder*>(self);
    r->frames.push_back(frameIndex);
    for (int s = 0; s < 4; ++s) {
      double sum = 0;
      for (int k = 0; k < 64; ++k) sum += segments[s * 64 + k];
      r->largestSegmentMean = std::max(r->largestSegmentMean, std::fabs(sum / 64));
    }
    return 0;
  }
};

TEST(Fingerprint, AnchorsFollowTheAttacksOfNotes) {
  std::vector<int> startHops;
  SampleSource source(notes(12, startHops));
  SegmentRecorder recorder;
  EXPECT_EQ(extractAnchors(source, &recorder, &SegmentRecorder::sink, {}), 0);
  // The attacks are found (in the frame where each first shows, or the next), all but the first,
  // which only arms the detector, and those too close to the end to complete.
  int found = 0;
  for (size_t n = 1; n < startHops.size(); ++n) {
    int hop = startHops[n];
    if (hop + kAnchorCompleteFrames >= source.reads) continue;
    bool anchored = std::find(recorder.frames.begin(), recorder.frames.end(), hop) != recorder.frames.end() ||
                    std::find(recorder.frames.begin(), recorder.frames.end(), hop + 1) != recorder.frames.end();
    EXPECT_TRUE(anchored) << "attack in frame " << hop;
    found += anchored;
  }
  EXPECT_GE(found, 8);
  EXPECT_LT(recorder.largestSegmentMean, 1e-5);
}

struct CodeRecord {
  int frameIndex;
  std::vector<uint8_t> codes;
  std::vector<double> distances;
  bool operator==(const CodeRecord&) const = default;
};

int recordCodes(void* self, int m, const uint8_t* codes, const double* distances, int frameIndex) {
  static_cast<std::vector<CodeRecord>*>(self)->push_back({frameIndex, {codes, codes + 4 * m}, {distances, distances + 4 * m}});
  return 0;
}

// Offsets extracted side by side give each offset exactly what a source of its own gives: the same
// anchors, codes and distances, also where the samples end on a hop's end or just after, for offsets
// near or past the end, and with several nearest codes.
TEST(Fingerprint, OffsetsExtractedSideBySideGiveWhatASourceOfTheirOwnGives) {
  std::vector<int> startHops;
  const std::vector<float> all = notes(12, startHops);
  struct Case {
    size_t count;
    int nearest;
  };
  const size_t hops = all.size() / kHopSize - 2;
  for (const Case& c : {Case{all.size(), 1}, Case{hops * kHopSize, 2}, Case{hops * kHopSize + 1, 1}, Case{kHopSize / 2, 1}}) {
    const std::vector<float> samples(all.begin(), all.begin() + long(c.count));
    const std::vector<size_t> offsets = {0, 256, 512, 768, c.count - 10, c.count, c.count + 5};
    std::vector<std::vector<CodeRecord>> sideBySide(offsets.size());
    std::vector<void*> contexts;
    for (auto& records : sideBySide) contexts.push_back(&records);
    ASSERT_EQ(extractFingerprintAtOffsets(samples.data(), samples.size(), offsets, contexts, recordCodes, c.nearest), 0);
    for (size_t i = 0; i < offsets.size(); ++i) {
      std::vector<CodeRecord> alone;
      if (offsets[i] < samples.size()) {
        SampleSource source(std::vector<float>(samples.begin() + long(offsets[i]), samples.end()));
        FingerprintOptions options;
        options.nearest = c.nearest;
        ASSERT_EQ(extractFingerprint(source, &alone, recordCodes, options), 0);
      }
      EXPECT_TRUE(sideBySide[i] == alone) << "samples " << c.count << ", offset " << offsets[i] << ": " << sideBySide[i].size()
                                          << " anchors side by side, " << alone.size() << " alone";
    }
    if (c.count == all.size()) {
      EXPECT_GT(sideBySide[0].size(), 5u);  // the case has anchors to compare
    }
  }
}

}  // namespace
}  // namespace soniqa
