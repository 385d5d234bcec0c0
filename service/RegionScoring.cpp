// Scoring the regions worth scoring after an anchor: their votes copied out of the lists they were
// filed in (the fresh ones gathered many lists at once) and every window of every rate scored.
#include "service/Matcher.h"
#include "service/OffsetBands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace soniqa::service {

using namespace offset_bands;

// scoreRegion's working space, one per thread rather than one per open query: the votes near the
// latest anchor's at each rate by offset, and which anchors the window holds.
struct QueryMatcher::ScoreScratch {
  std::vector<std::vector<uint64_t>> byRate;
  struct InWindow {
    float evidence, shared;
  };
  std::vector<InWindow> inWindow;
  // Per query anchor: the window it was last seen in (a stamp) and its place in inWindow then.
  std::vector<uint32_t> seenIn, placeOf;
  uint32_t window = 0;

  // A fresh stamp for the next window; the marks start over when the stamps wrap.
  uint32_t nextWindow(size_t anchors) {
    if (seenIn.size() < anchors) {
      seenIn.resize(anchors, 0);
      placeOf.resize(anchors, 0);
    }
    if (++window == 0) {
      std::fill(seenIn.begin(), seenIn.end(), 0);
      window = 1;
    }
    return window;
  }
};

QueryMatcher::RegionCopy& QueryMatcher::copyOf(uint64_t key) {
  bool added = false;
  uint32_t& place = copyPlaces_.findOrAdd(key, added);
  if (added) {
    place = static_cast<uint32_t>(copies_.size());
    copies_.emplace_back();
  }
  return copies_[place];
}

void QueryMatcher::forgetCopies() {
  copyPlaces_ = {};
  copies_.clear();
  copiedVotes_ = 0;
}

// The votes of the candidate regions filed since their copies were made (all of them for a region
// not copied yet), newest first, candidate after candidate. They head the regions' lists, each a cache
// miss to reach: the lists are walked many at once so that their misses overlap. Only the regions
// scored take them into their copies.
struct QueryMatcher::FreshVotes {
  struct Walked {
    uint32_t candidate;
    CopiedVote vote;
  };
  std::vector<Walked> walked;   // in the order reached
  std::vector<CopiedVote> votes;
  std::vector<uint32_t> begin;  // per candidate (and one past the last): its votes in votes
};

QueryMatcher::FreshVotes& QueryMatcher::gatherFresh() {
  thread_local FreshVotes fresh;
  // Copies beyond an eighth of the votes the query may keep are dropped all together (a query of many
  // close contenders): they are made again from the lists. Most queries copy a few dozen regions.
  if (copiedVotes_ > settings_.maxVoteEntries / 8) forgetCopies();
  struct Lane {
    uint32_t candidate;
    uint32_t at, stop;  // the vote reached, and the newest one the copy holds
    int64_t band;
  };
  fresh.walked.clear();
  walkListsTogether<Lane>(
      [&](auto add) {
        for (size_t c = 0; c < work_.candidates.size(); ++c) {
          const uint64_t key = work_.candidates[c].key;
          const uint32_t head = work_.candidates[c].region->head;
          const auto* copied = copyPlaces_.find(key);
          const uint32_t stop = copied ? copies_[copied->second].head : ~0u;
          if (head != stop) add({static_cast<uint32_t>(c), head, stop, bandOfKey(key)});
        }
      },
      [&](Lane& lane) {
        const StoredVote& v = votes_[lane.at];
        fresh.walked.push_back({lane.candidate, {v.reference, v.evidence, v.anchor}});
        const uint32_t next = v.next[bandOf(v.reference - anchorPlaces_[v.anchor]) == lane.band ? 0 : 1];
        return next == lane.stop ? ~0u : next;
      });
  // Set out candidate after candidate (a counting sort), each in the order its list gave.
  auto& begin = fresh.begin;
  begin.assign(work_.candidates.size() + 2, 0);
  for (const auto& w : fresh.walked) ++begin[w.candidate + 2];
  for (size_t c = 2; c < begin.size(); ++c) begin[c] += begin[c - 1];
  fresh.votes.resize(fresh.walked.size());
  for (const auto& w : fresh.walked) fresh.votes[begin[w.candidate + 1]++] = w.vote;
  return fresh;
}

// The copy of a candidate region, with the votes filed since it was last brought up to date.
const QueryMatcher::RegionCopy& QueryMatcher::updatedCopy(size_t candidate, const FreshVotes& fresh) {
  const uint32_t head = work_.candidates[candidate].region->head;
  RegionCopy& copy = copyOf(work_.candidates[candidate].key);
  if (copy.head != head) {  // else brought up to date already (a region listed twice)
    const auto first = fresh.votes.begin() + fresh.begin[candidate], last = fresh.votes.begin() + fresh.begin[candidate + 1];
    copy.votes.insert(copy.votes.end(), std::make_reverse_iterator(last), std::make_reverse_iterator(first));
    copiedVotes_ += static_cast<size_t>(last - first);
    copy.head = head;
  }
  return copy;
}

// The best window of a region over every rate among those that hold a vote of the latest query anchor
// (the others were scored before, or could not matter then and cannot now): each query anchor counts
// once, with its strongest vote in the window. The region's votes are read once: each one's offset at
// every rate is set beside those of the latest anchor's votes there. A rate whose votes there add up
// to no more than the song's best window (known) is passed over: none of its windows could raise it.
QueryMatcher::Best QueryMatcher::scoreRegion(const RegionCopy& copy, const Best& known) {
  thread_local ScoreScratch scratch;
  const uint32_t current = static_cast<uint32_t>(anchors_ - 1);
  // Place p in the list (newest first), which orders votes of equal offset as the list did.
  const auto n = static_cast<uint32_t>(copy.votes.size());
  const auto voteAt = [&](uint32_t p) -> const CopiedVote& { return copy.votes[n - 1 - p]; };

  const size_t rates = rates_.size();
  const int64_t span = windowSpan();
  // The offsets of the latest anchor's votes at each rate: only windows near them are scored. (Not
  // only at the list's head: making room while the anchor was filed turned the lists round.)
  std::array<int64_t, MatchSettings::kMaxRates> low, high;
  low.fill(INT64_MAX);
  high.fill(INT64_MIN);
  for (const CopiedVote& v : copy.votes) {
    if (v.anchor != current) continue;
    const int64_t* scaled = &scaledPlaces_[size_t{v.anchor} * rates];
    for (size_t r = 0; r < rates; ++r) {
      low[r] = std::min(low[r], v.reference - scaled[r]);
      high[r] = std::max(high[r], v.reference - scaled[r]);
    }
  }
  if (low[0] > high[0]) return {};  // the latest anchor has no vote here
  // A vote near them at rate r lies within width[r] of base[r] (a few dozen frames: one anchor's votes
  // in a region lie within its two bands); it is kept as its offset from base[r] above its place, in
  // one number that sorts as the pair (offset, place) would, at half the size and one comparison.
  std::array<int64_t, MatchSettings::kMaxRates> base;
  std::array<uint64_t, MatchSettings::kMaxRates> width;
  for (size_t r = 0; r < rates; ++r) {
    base[r] = low[r] - span;
    width[r] = static_cast<uint64_t>(high[r] + span - base[r]);
  }
  auto& byRate = scratch.byRate;
  byRate.resize(rates);
  for (auto& near : byRate) near.clear();
  // What all the votes near the latest anchor's add up to at each rate: no window there scores more.
  std::array<double, MatchSettings::kMaxRates> most{}, mostShared{};
  for (uint32_t p = 0; p < n; ++p) {
    const CopiedVote& v = voteAt(p);
    const int64_t* scaled = &scaledPlaces_[size_t{v.anchor} * rates];
    const double evidence = std::fabs(v.evidence), sharedEvidence = std::max(v.evidence, 0.0f);
    for (size_t r = 0; r < rates; ++r) {
      const auto from = static_cast<uint64_t>(v.reference - scaled[r] - base[r]);
      if (from > width[r]) continue;
      byRate[r].push_back(from << 32 | p);
      most[r] += evidence;
      mostShared[r] += sharedEvidence;
    }
  }
  Best best;
  auto& inWindow = scratch.inWindow;
  // A window's score is a float sum in another order than the bound's: the slack covers its rounding.
  constexpr double kSlack = 1 + 1e-4;
  for (size_t r = 0; r < rates; ++r) {
    if (most[r] * kSlack <= known.score && mostShared[r] * kSlack <= known.shared) continue;
    auto& byOffset = byRate[r];
    std::sort(byOffset.begin(), byOffset.end());
    const auto offsetAt = [&](size_t i) { return base[r] + static_cast<int64_t>(byOffset[i] >> 32); };
    const auto placeAt = [&](size_t i) { return static_cast<uint32_t>(byOffset[i]); };
    for (size_t first = 0; first < byOffset.size(); ++first) {
      if (first > 0 && offsetAt(first) == offsetAt(first - 1)) continue;
      // Windows that start past the latest anchor's votes hold none of them.
      if (offsetAt(first) > high[r]) break;
      // The window whose earliest offset is this one.
      const uint32_t window = scratch.nextWindow(anchors_);
      inWindow.clear();
      float score = 0, shared = 0;
      bool fresh = false;
      size_t last = first;
      for (size_t j = first; j < byOffset.size() && offsetAt(j) - offsetAt(first) <= span; ++j) {
        last = j;
        const CopiedVote& v = voteAt(placeAt(j));
        fresh |= v.anchor == current;
        const float evidence = std::fabs(v.evidence), sharedEvidence = std::max(v.evidence, 0.0f);
        if (scratch.seenIn[v.anchor] != window) {
          scratch.seenIn[v.anchor] = window;
          scratch.placeOf[v.anchor] = static_cast<uint32_t>(inWindow.size());
          inWindow.push_back({evidence, sharedEvidence});
          score += evidence;
          shared += sharedEvidence;
          continue;
        }
        auto& same = inWindow[scratch.placeOf[v.anchor]];
        if (evidence > same.evidence) {
          score += evidence - same.evidence;
          same.evidence = evidence;
        }
        if (sharedEvidence > same.shared) {
          shared += sharedEvidence - same.shared;
          same.shared = sharedEvidence;
        }
      }
      if (fresh) best.shared = std::max(best.shared, shared);
      if (fresh && score > best.score) {
        best.score = score;
        best.anchors = static_cast<int>(inWindow.size());
        best.offset = static_cast<int>((offsetAt(first) + offsetAt(last)) / 2);
        best.rate = static_cast<int>(r);
      }
    }
  }
  return best;
}

}  // namespace soniqa::service
