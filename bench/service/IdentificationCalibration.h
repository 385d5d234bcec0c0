// The excerpts of the identification benchmark and the leader after each of their anchors, and the
// calibration of the decision's thresholds on them (the same votes, other thresholds).
#pragma once

#include "service/Matcher.h"

#include <cstdint>
#include <string>
#include <vector>

namespace soniqa::bench {

enum Kind : uint32_t { Indexed, HeldOut, Speech, Noise };
inline const char* const kKindNames[] = {"indexed", "songs not indexed", "speech", "noise"};

struct QueryAnchor {
  int frame;
  std::vector<uint8_t> codes;  // 4 x the nearest codes stored per segment
};

struct Query {
  uint32_t track;  // index into the track list (indexed and held-out songs)
  uint32_t kind;
  uint32_t condition;
  std::vector<QueryAnchor> anchors;
};

// The leader after each anchor, for trying other decision thresholds on the same votes.
struct Step {
  uint32_t song;
  float excess;  // evidence beyond the bar
  float lead;
  float share;  // the runner-up's evidence over the leader's
  int anchors;
  double at;
  // The decision's raw figures, for trying other rules offline (--trace).
  float score, bar, shared, sharedRunnerUp, runnerUp;
  int queryAnchors;
  float ways;  // counted in the bar: the ways to pick the agreeing anchors
};

// The negatives that came closest and what margins just above them would give, per condition.
void sweep(const std::vector<Query>& queries, const std::vector<std::vector<Step>>& steps,
           const std::vector<uint32_t>& songOfTrack, const service::MatchSettings& base,
           const std::vector<std::string>& tracks, const service::SongCatalogue& catalogue);

// The leader after every anchor of every excerpt, as text: excerpt, kind, condition, the song it should
// name (0: none), seconds heard, leader, its evidence, bar, evidence of the lists read whole, the two
// runner-ups' (lists read whole, all), agreeing anchors, anchors so far.
void writeTrace(const std::string& file, const std::vector<Query>& queries, const std::vector<std::vector<Step>>& steps,
                const std::vector<uint32_t>& songOfTrack);

}  // namespace soniqa::bench
