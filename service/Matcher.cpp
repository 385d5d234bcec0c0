#include "service/Matcher.h"

#include <algorithm>
#include <bit>

namespace soniqa::service {

namespace {

// Votes for a reference anchor by the number of segment pairs it shares with the query anchor: one
// pair (two segments), three pairs (three segments), six (all four). Several hop phases of one
// reference onset can add pairs in between.
constexpr std::array<float, kPairTypes + 1> kPairWeights = {0.0f, 1.0f, 2.0f, 4.0f, 5.0f, 6.0f, 8.0f};

constexpr int64_t kOffsetBias = int64_t{1} << 31;

uint64_t voteKey(uint32_t songId, int offset) {
  return static_cast<uint64_t>(songId) << 32 | static_cast<uint32_t>(offset + kOffsetBias);
}

}  // namespace

void appendReferencePostings(const uint8_t codes[4], uint32_t frame, std::vector<Posting>& out) {
  for (int t = 0; t < kPairTypes; ++t) {
    auto [a, b] = kSegmentPairs[t];
    out.push_back({pairKey(t, codes[a], codes[b]), frame});
  }
}

MatchSettings MatchSettings::scaledFor(double indexedHours) const {
  MatchSettings scaled = *this;
  if (indexedHours > calibratedHours && calibratedHours > 0) {
    const float factor = static_cast<float>(indexedHours / calibratedHours);
    scaled.minScore *= factor;
    scaled.minLead *= factor;
  }
  return scaled;
}

SongCatalogue::SongCatalogue(std::vector<SongRecord> songs) : songs_(std::move(songs)) {
  std::sort(songs_.begin(), songs_.end(), [](const SongRecord& a, const SongRecord& b) { return a.firstFrame < b.firstFrame; });
  for (const auto& song : songs_) frames_ += song.frameCount;
}

void SongCatalogue::append(std::vector<SongRecord> songs) {
  std::sort(songs.begin(), songs.end(), [](const SongRecord& a, const SongRecord& b) { return a.firstFrame < b.firstFrame; });
  for (auto& song : songs) {
    if (!songs_.empty() && (song.id <= songs_.back().id || song.firstFrame <= songs_.back().firstFrame)) continue;
    frames_ += song.frameCount;
    songs_.push_back(std::move(song));
  }
}

const SongRecord* SongCatalogue::songAt(uint32_t global) const {
  auto it = std::upper_bound(songs_.begin(), songs_.end(), global,
                             [](uint32_t g, const SongRecord& s) { return g < s.firstFrame; });
  if (it == songs_.begin()) return nullptr;
  --it;
  return global - it->firstFrame <= it->frameCount ? &*it : nullptr;
}

const SongRecord* SongCatalogue::songById(uint32_t id) const {
  // Ids grow with the frames, so the songs are in id order too.
  auto it = std::lower_bound(songs_.begin(), songs_.end(), id, [](const SongRecord& s, uint32_t i) { return s.id < i; });
  return it != songs_.end() && it->id == id ? &*it : nullptr;
}

double SongCatalogue::hours() const { return frames_ * 1024.0 / 44100.0 / 3600.0; }

void QueryMatcher::collectHits(IndexStore::Reader& reader, int m, const uint8_t* codes) {
  hits_.clear();
  probeKeys_.clear();
  probeTypes_.clear();
  for (int t = 0; t < kPairTypes; ++t) {
    auto [a, b] = kSegmentPairs[t];
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < m; ++j) {
        probeKeys_.push_back(pairKey(t, codes[a * m + i], codes[b * m + j]));
        probeTypes_.push_back(static_cast<uint8_t>(t));
      }
    }
  }
  // The lists are read shortest first while they fit in the anchor's budget of hits.
  probeCounts_.resize(probeKeys_.size());
  reader.batch().counts(probeKeys_, probeCounts_);
  probeOrder_.resize(probeKeys_.size());
  for (size_t i = 0; i < probeOrder_.size(); ++i) probeOrder_[i] = i;
  std::stable_sort(probeOrder_.begin(), probeOrder_.end(), [&](size_t x, size_t y) { return probeCounts_[x] < probeCounts_[y]; });
  readKeys_.clear();
  readTypes_.clear();
  size_t budget = settings_.maxHitsPerAnchor;
  for (size_t i : probeOrder_) {
    const size_t count = probeCounts_[i];
    if (count == 0) continue;
    if (count > settings_.stopListLimit || count > budget) break;
    budget -= count;
    readKeys_.push_back(probeKeys_[i]);
    readTypes_.push_back(probeTypes_[i]);
  }
  lists_.resize(readKeys_.size());
  reader.batch().postings(readKeys_, lists_);
  for (size_t r = 0; r < lists_.size(); ++r) {
    const PostingList& list = lists_[r];
    for (size_t k = 0; k < list.count; ++k) hits_.push_back({list.frames[k], static_cast<uint8_t>(1u << readTypes_[r])});
  }
  // One entry per reference frame with all the pairs it matched.
  std::sort(hits_.begin(), hits_.end(), [](const Hit& x, const Hit& y) { return x.global < y.global; });
  size_t out = 0;
  for (size_t k = 0; k < hits_.size(); ++k) {
    if (out > 0 && hits_[out - 1].global == hits_[k].global) hits_[out - 1].pairs |= hits_[k].pairs;
    else hits_[out++] = hits_[k];
  }
  hits_.resize(out);
}

void QueryMatcher::addAnchor(IndexStore::Reader& reader, const SongCatalogue& catalogue, int m,
                             const uint8_t* codes, int64_t frame) {
  if (m < 1) return;
  ++anchors_;
  collectHits(reader, m, codes);
  const float anchorWeight = frame < settings_.warmupFrames ? settings_.warmupWeight : 1.0f;

  // A query anchor votes once per (song, offset), with the best of its reference anchors there.
  anchorVotes_.clear();
  for (const Hit& hit : hits_) {
    const SongRecord* song = catalogue.songAt(hit.global);
    if (!song) continue;
    int offset = static_cast<int>(static_cast<int64_t>(hit.global - song->firstFrame) - frame);
    anchorVotes_.push_back({voteKey(song->id, offset), kPairWeights[std::popcount(hit.pairs)]});
  }
  std::sort(anchorVotes_.begin(), anchorVotes_.end());
  for (size_t k = 0; k < anchorVotes_.size(); ++k) {
    if (k + 1 < anchorVotes_.size() && anchorVotes_[k + 1].first == anchorVotes_[k].first) continue;  // keep the largest
    uint32_t songId = static_cast<uint32_t>(anchorVotes_[k].first >> 32);
    int offset = static_cast<int>(static_cast<int64_t>(anchorVotes_[k].first & 0xFFFFFFFFu) - kOffsetBias);
    vote(songId, offset, anchorVotes_[k].second * anchorWeight);
  }
}

QueryMatcher::Votes QueryMatcher::window(uint32_t songId, int offset) const {
  // Query onsets land within a frame of the reference onset: neighbouring offsets count together.
  Votes sum;
  for (int d = -1; d <= 1; ++d) {
    auto it = votes_.find(voteKey(songId, offset + d));
    if (it == votes_.end()) continue;
    sum.score += it->second.score;
    sum.anchors += it->second.anchors;
  }
  return sum;
}

void QueryMatcher::vote(uint32_t songId, int offset, float weight) {
  const uint64_t key = voteKey(songId, offset);
  if (votes_.size() >= settings_.maxVoteEntries && votes_.find(key) == votes_.end()) {
    if (votesSaturated_) return;
    votes_.eraseIf([](const auto& entry) { return entry.second.anchors <= 1; });
    if (votes_.size() >= settings_.maxVoteEntries * 3 / 4) votesSaturated_ = true;
    if (votes_.size() >= settings_.maxVoteEntries) return;
  }
  Votes& votes = votes_[key];
  votes.score += weight;
  votes.anchors += 1;
  MatchDecision& best = best_[songId];
  for (int d = -1; d <= 1; ++d) {
    Votes around = window(songId, offset + d);
    if (around.score > best.score) {
      best.songId = songId;
      best.score = around.score;
      best.anchors = around.anchors;
      best.offset = offset + d;
    }
  }
}

std::pair<float, float> QueryMatcher::leaders() const {
  float first = 0, second = 0;
  for (const auto& [id, best] : best_) {
    if (best.score > first) {
      second = first;
      first = best.score;
    } else if (best.score > second) {
      second = best.score;
    }
  }
  return {first, second};
}

std::optional<MatchDecision> QueryMatcher::decision() const {
  auto best = leader();
  if (!best || best->score < settings_.minScore || best->anchors < settings_.minAnchors) return std::nullopt;
  if (best->score - best->runnerUp < settings_.minLead || best->score < settings_.minRatio * best->runnerUp)
    return std::nullopt;
  return best;
}

std::optional<MatchDecision> QueryMatcher::leader() const {
  const MatchDecision* leader = nullptr;
  float second = 0;
  for (const auto& [id, best] : best_) {
    if (!leader || best.score > leader->score) {
      if (leader) second = std::max(second, leader->score);
      leader = &best;
    } else {
      second = std::max(second, best.score);
    }
  }
  if (!leader) return std::nullopt;
  MatchDecision out = *leader;
  out.runnerUp = second;
  return out;
}

}  // namespace soniqa::service
