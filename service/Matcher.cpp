#include "service/Matcher.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace soniqa::service {

namespace {

constexpr double kFramesPerHour = 3600.0 * 44100.0 / 1024.0;
constexpr int64_t kOffsetBias = int64_t{1} << 27;

// A window: the song, the rate's number and the offset (28 bits, biased) in one number.
uint64_t windowKey(uint32_t songId, int rate, int64_t offset) {
  return static_cast<uint64_t>(songId) << 32 | static_cast<uint64_t>(rate) << 28 |
         static_cast<uint64_t>((offset + kOffsetBias) & 0x0FFFFFFF);
}
uint32_t songOf(uint64_t window) { return static_cast<uint32_t>(window >> 32); }
int rateOf(uint64_t window) { return static_cast<int>(window >> 28 & 0xF); }
int offsetOf(uint64_t window) { return static_cast<int>(static_cast<int64_t>(window & 0x0FFFFFFF) - kOffsetBias); }

double logChoose(int n, int k) {
  if (k <= 0 || k >= n) return 0;
  return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
}

}  // namespace

void appendReferencePostings(const uint8_t codes[4], uint32_t frame, std::vector<Posting>& out) {
  for (int t = 0; t < kTripleTypes; ++t) {
    const auto& s = kSegmentTriples[t];
    out.push_back({tripleKey(t, codes[s[0]], codes[s[1]], codes[s[2]]), frame});
  }
}

MatchSettings MatchSettings::scaledFor(double indexedHours) const {
  MatchSettings scaled = *this;
  scaled.indexedFrames = std::max(indexedHours * kFramesPerHour, 1.0);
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
  // Ids are given in the order songs are added, so they grow with firstFrame too.
  auto it = std::lower_bound(songs_.begin(), songs_.end(), id, [](const SongRecord& s, uint32_t i) { return s.id < i; });
  return it != songs_.end() && it->id == id ? &*it : nullptr;
}

double SongCatalogue::hours() const { return frames_ / kFramesPerHour; }

QueryMatcher::QueryMatcher(const MatchSettings& settings) : settings_(settings) {
  settings_.rateSteps = std::clamp(settings_.rateSteps, 0, 7);
  for (int i = -settings_.rateSteps; i <= settings_.rateSteps; ++i) rates_.push_back(1.0f + i * settings_.rateStep);
  settings_.tolerance = std::clamp(settings_.tolerance, 0, 8);
}

void QueryMatcher::collectHits(PostingReader& reader, double hours, int m, const uint8_t* codes) {
  hits_.clear();
  probeKeys_.clear();
  probeSegments_.clear();
  for (int t = 0; t < kTripleTypes; ++t) {
    const auto& s = kSegmentTriples[t];
    const uint8_t segments = static_cast<uint8_t>(1u << s[0] | 1u << s[1] | 1u << s[2]);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) {
          probeKeys_.push_back(tripleKey(t, codes[s[0] * m + i], codes[s[1] * m + j], codes[s[2] * m + k]));
          probeSegments_.push_back(segments);
        }
  }
  // The lists are read shortest first while they fit in the anchor's budget of hits.
  const size_t cap = std::max(settings_.minCappedPostings, static_cast<size_t>(settings_.maxPostingsPerHour * hours));
  probeCounts_.resize(probeKeys_.size());
  reader.counts(probeKeys_, probeCounts_);
  probeOrder_.resize(probeKeys_.size());
  for (size_t i = 0; i < probeOrder_.size(); ++i) probeOrder_[i] = i;
  std::stable_sort(probeOrder_.begin(), probeOrder_.end(), [&](size_t x, size_t y) { return probeCounts_[x] < probeCounts_[y]; });
  readKeys_.clear();
  readSegments_.clear();
  size_t budget = settings_.maxHitsPerAnchor;
  for (size_t i : probeOrder_) {
    const size_t count = probeCounts_[i];
    if (count == 0) continue;
    if (count > cap || count > budget) break;
    budget -= count;
    readKeys_.push_back(probeKeys_[i]);
    readSegments_.push_back(probeSegments_[i]);
  }
  lists_.resize(readKeys_.size());
  reader.postings(readKeys_, lists_);
  for (size_t r = 0; r < lists_.size(); ++r)
    for (size_t k = 0; k < lists_[r].count; ++k) hits_.push_back({lists_[r].frames[k], readSegments_[r]});
  // One entry per reference frame with all the segments it matched.
  std::sort(hits_.begin(), hits_.end(), [](const Hit& x, const Hit& y) { return x.global < y.global; });
  size_t out = 0;
  for (size_t k = 0; k < hits_.size(); ++k) {
    if (out > 0 && hits_[out - 1].global == hits_[k].global) hits_[out - 1].segments |= hits_[k].segments;
    else hits_[out++] = hits_[k];
  }
  hits_.resize(out);
}

void QueryMatcher::addAnchor(IndexStore::Reader& reader, const SongCatalogue& catalogue, int m,
                             const uint8_t* codes, int64_t frame) {
  addAnchor(reader.batch(), catalogue, m, codes, frame);
}

void QueryMatcher::addAnchor(PostingReader& reader, const SongCatalogue& catalogue, int m, const uint8_t* codes,
                             int64_t frame) {
  if (m < 1) return;
  ++anchors_;
  const double indexed = std::max(settings_.indexedFrames, 1.0);
  collectHits(reader, indexed / kFramesPerHour, m, codes);
  const float anchorWeight = frame < settings_.warmupFrames ? settings_.warmupWeight : 1.0f;
  const double width = 2.0 * settings_.tolerance + 1;

  // Hits of each strength (segments agreeing: 3 or 4) or stronger, over the whole index.
  std::array<size_t, 5> total{};
  for (const Hit& hit : hits_)
    for (int level = 3; level <= std::popcount(hit.segments); ++level) ++total[level];

  anchorVotes_.clear();
  for (size_t first = 0; first < hits_.size();) {
    const SongRecord* song = catalogue.songAt(hits_[first].global);
    size_t end = first + 1;
    if (!song) {
      first = end;
      continue;
    }
    while (end < hits_.size() && hits_[end].global - song->firstFrame <= song->frameCount) ++end;
    // This song's hits of each strength or stronger.
    std::array<size_t, 5> here{};
    for (size_t h = first; h < end; ++h)
      for (int level = 3; level <= std::popcount(hits_[h].segments); ++level) ++here[level];
    const double length = std::max<double>(song->frameCount, 1.0);
    for (size_t h = first; h < end; ++h) {
      const int level = std::popcount(hits_[h].segments);
      if (level < 3) continue;
      // The chance of such a hit in one window: from the anchor's hits over the whole index, or from
      // the song's other hits when it collects more than its share (a hub).
      double rate = double(total[level]) / indexed;
      if (settings_.perSongRate) rate = std::max(rate, double(here[level] - 1) / length);
      const double evidence = -std::log(std::min(1.0, width * rate));
      if (evidence < settings_.minEvidence) continue;
      const float vote = static_cast<float>(evidence) * anchorWeight;
      const int64_t reference = hits_[h].global - song->firstFrame;
      for (size_t r = 0; r < rates_.size(); ++r) {
        const int64_t offset = reference - std::llround(rates_[r] * static_cast<double>(frame));
        for (int d = -settings_.tolerance; d <= settings_.tolerance; ++d)
          anchorVotes_.push_back({windowKey(song->id, static_cast<int>(r), offset + d), vote});
      }
    }
    first = end;
  }

  // Each query anchor votes once per window, with its strongest hit there.
  std::sort(anchorVotes_.begin(), anchorVotes_.end());
  for (size_t k = 0; k < anchorVotes_.size(); ++k) {
    if (k + 1 < anchorVotes_.size() && anchorVotes_[k + 1].first == anchorVotes_[k].first) continue;  // keep the largest
    vote(anchorVotes_[k].first, anchorVotes_[k].second);
  }
}

void QueryMatcher::vote(uint64_t key, float evidence) {
  if (windows_.size() >= settings_.maxVoteEntries && windows_.find(key) == windows_.end()) {
    if (windowsSaturated_) return;
    windows_.eraseIf([](const auto& entry) { return entry.second.anchors <= 1; });
    if (windows_.size() >= settings_.maxVoteEntries * 3 / 4) windowsSaturated_ = true;
    if (windows_.size() >= settings_.maxVoteEntries) return;
  }
  Window& window = windows_[key];
  window.score += evidence;
  window.anchors += 1;
  Best& best = best_[songOf(key)];
  if (window.score > best.score) best = {window.score, window.anchors, key};
}

std::optional<MatchDecision> QueryMatcher::leader() const {
  const Best* top = nullptr;
  float second = 0;
  for (const auto& [id, best] : best_) {
    if (!top || best.score > top->score) {
      if (top) second = std::max(second, top->score);
      top = &best;
    } else {
      second = std::max(second, best.score);
    }
  }
  if (!top) return std::nullopt;
  MatchDecision out;
  out.songId = songOf(top->window);
  out.score = top->score;
  out.anchors = top->anchors;
  out.runnerUp = second;
  out.offset = offsetOf(top->window);
  out.rate = rates_[static_cast<size_t>(rateOf(top->window))];
  // Chance fills about windows x (ways to pick the agreeing anchors) x e^-evidence windows this full.
  // A tiny index is held to the bar of an hour's: the margin was measured on hours of music.
  const double windows = std::max(settings_.indexedFrames, kFramesPerHour) * static_cast<double>(rates_.size()) /
                         (2.0 * settings_.tolerance + 1);
  out.bar = static_cast<float>(std::log(windows) + logChoose(static_cast<int>(anchors_), top->anchors) +
                               settings_.perAnchor * top->anchors);
  return out;
}

std::optional<MatchDecision> QueryMatcher::decision() const {
  auto best = leader();
  if (!best || best->anchors < settings_.minAnchors) return std::nullopt;
  if (best->score < best->bar + settings_.margin || best->score - best->runnerUp < settings_.lead) return std::nullopt;
  return best;
}

}  // namespace soniqa::service
