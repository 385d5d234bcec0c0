// Matching the anchors of one query against the index. Every reference anchor is filed under the six
// pairs of its four segment codes; a query anchor probes the pairs of its m nearest codes per segment.
// A reference anchor that shares more segments with the query anchor (3 pairs for three segments, 6
// for all four) earns a larger vote for its song at the time offset reference frame - query frame.
// The query is answered only when one song's best offset leads every other song clearly, so a song
// that is not in the index is not named.
#pragma once

#include "service/FlatMap.h"
#include "service/IndexStore.h"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace soniqa::service {

constexpr int kPairTypes = 6;
constexpr std::array<std::pair<int, int>, kPairTypes> kSegmentPairs = {{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};

inline uint32_t pairKey(int type, uint8_t first, uint8_t second) {
  return static_cast<uint32_t>(type) << 16 | static_cast<uint32_t>(first) << 8 | second;
}

// The six postings of one reference anchor (one nearest code per segment).
void appendReferencePostings(const uint8_t codes[4], uint32_t frame, std::vector<Posting>& out);

struct MatchSettings {
  // Keys with more postings than this are stop-listed: quiet and flat passages share them.
  size_t stopListLimit = 1000;
  // Anchors from the first frames of a query are built on running means that are still warming up.
  int warmupFrames = 64;
  float warmupWeight = 0.5f;
  // The best song must reach minScore and lead the runner-up by minLead and by the factor minRatio.
  // Measured on 8 hours of indexed music (bench_identification): no song outside the index named.
  float minScore = 32.0f;
  float minLead = 14.0f;
  float minRatio = 2.5f;
  // ... and rest on at least this many query anchors agreeing on the time offset: a few chance hits
  // with large weights do not make an answer.
  int minAnchors = 3;
  // Chance votes grow with the indexed hours: beyond the size the thresholds were measured at, score
  // and lead grow in proportion.
  double calibratedHours = 8.0;
  // Bounded work per anchor: at most this many reference postings are read, the shortest lists
  // (the rarest, most telling keys) first.
  size_t maxHitsPerAnchor = 2000;
  // Bounded memory per query: at most this many (song, offset) vote entries. When full, the entries
  // of a single vote (chance) make room once; after that, new entries are not made.
  size_t maxVoteEntries = size_t{1} << 17;

  MatchSettings scaledFor(double indexedHours) const;
};

// The songs of the index by their place in the global frame space.
class SongCatalogue {
 public:
  SongCatalogue() = default;
  explicit SongCatalogue(std::vector<SongRecord> songs);
  // Adds songs indexed after the ones held (ids and frames beyond theirs).
  void append(std::vector<SongRecord> songs);
  // The song whose frames include global, or null.
  const SongRecord* songAt(uint32_t global) const;
  const SongRecord* songById(uint32_t id) const;
  size_t size() const { return songs_.size(); }
  double hours() const;
  uint32_t lastId() const { return songs_.empty() ? 0 : songs_.back().id; }

 private:
  std::vector<SongRecord> songs_;  // ordered by firstFrame (ids grow with it)
  double frames_ = 0;              // of all songs, kept as songs come
};

struct MatchDecision {
  uint32_t songId = 0;
  float score = 0;
  int anchors = 0;  // query anchors that voted at the best offset (and its neighbours)
  float runnerUp = 0;
  int offset = 0;  // reference frame - query frame
};

class QueryMatcher {
 public:
  explicit QueryMatcher(const MatchSettings& settings) : settings_(settings) {}

  // Votes with one query anchor: m codes per segment (segment after segment), its query frame.
  void addAnchor(IndexStore::Reader& reader, const SongCatalogue& catalogue, int m, const uint8_t* codes,
                 int64_t frame);
  // The song that leads clearly, if any.
  std::optional<MatchDecision> decision() const;
  // The leading song whatever its lead, with the runner-up's score.
  std::optional<MatchDecision> leader() const;
  // Best and second-best song scores so far (for tuning and tests).
  std::pair<float, float> leaders() const;
  size_t anchors() const { return anchors_; }

 private:
  struct Hit {
    uint32_t global;
    uint8_t pairs;  // bit t: pair type t matched
  };
  void collectHits(IndexStore::Reader& reader, int m, const uint8_t* codes);
  void vote(uint32_t songId, int offset, float weight);
  struct Votes {
    float score = 0;
    int anchors = 0;
  };
  Votes window(uint32_t songId, int offset) const;

  MatchSettings settings_;
  // Scratch of collectHits: the probed keys, their pair types and posting counts, the lists read.
  std::vector<uint32_t> probeKeys_, readKeys_;
  std::vector<uint8_t> probeTypes_, readTypes_;
  std::vector<size_t> probeCounts_, probeOrder_;
  std::vector<PostingList> lists_;
  bool votesSaturated_ = false;
  std::vector<Hit> hits_;
  std::vector<std::pair<uint64_t, float>> anchorVotes_;
  FlatMap<Votes> votes_;                              // (song, offset) -> votes
  std::unordered_map<uint32_t, MatchDecision> best_;  // song -> its best offset so far
  size_t anchors_ = 0;
};

}  // namespace soniqa::service
