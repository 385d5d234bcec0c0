#include "service/Matcher.h"
#include "service/OffsetBands.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace soniqa::service {

namespace {

using namespace offset_bands;

constexpr double kPlacesPerHour = 3600.0 * 44100.0 / 1024.0 * kPlacesPerFrame;

// Segments a hit agreed in (bit s: segment s); a table, as the build targets processors without a
// population count instruction.
int agreeing(uint8_t segments) {
  constexpr uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  return kBits[segments & 15];
}

double logChoose(int n, int k) {
  if (k <= 0 || k >= n) return 0;
  return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
}

}  // namespace

void appendReferencePostings(const uint8_t codes[4], uint32_t place, std::vector<Posting>& out) {
  for (int t = 0; t < kTripleTypes; ++t) {
    const auto& s = kSegmentTriples[t];
    out.push_back({tripleKey(t, codes[s[0]], codes[s[1]], codes[s[2]]), place});
  }
}

MatchSettings MatchSettings::scaledFor(double indexedHours) const {
  MatchSettings scaled = *this;
  scaled.indexedPlaces = std::max(indexedHours * kPlacesPerHour, 1.0);
  return scaled;
}

SongCatalogue::SongCatalogue(std::vector<SongRecord> songs) : songs_(std::move(songs)) {
  std::sort(songs_.begin(), songs_.end(), [](const SongRecord& a, const SongRecord& b) { return a.firstPlace < b.firstPlace; });
  for (const auto& song : songs_) places_ += song.placeCount;
}

void SongCatalogue::append(std::vector<SongRecord> songs) {
  std::sort(songs.begin(), songs.end(), [](const SongRecord& a, const SongRecord& b) { return a.firstPlace < b.firstPlace; });
  for (auto& song : songs) {
    if (!songs_.empty() && (song.id <= songs_.back().id || song.firstPlace <= songs_.back().firstPlace)) continue;
    places_ += song.placeCount;
    songs_.push_back(std::move(song));
  }
}

const SongRecord* SongCatalogue::songAt(uint32_t global) const {
  auto it = std::upper_bound(songs_.begin(), songs_.end(), global,
                             [](uint32_t g, const SongRecord& s) { return g < s.firstPlace; });
  if (it == songs_.begin()) return nullptr;
  --it;
  return global - it->firstPlace <= it->placeCount ? &*it : nullptr;
}

const SongRecord* SongCatalogue::songById(uint32_t id) const {
  // Ids are given in the order songs are added, so they grow with firstPlace too.
  auto it = std::lower_bound(songs_.begin(), songs_.end(), id, [](const SongRecord& s, uint32_t i) { return s.id < i; });
  return it != songs_.end() && it->id == id ? &*it : nullptr;
}

double SongCatalogue::hours() const { return places_ / kPlacesPerHour; }

QueryMatcher::QueryMatcher(const MatchSettings& settings) : settings_(settings) {
  settings_.rateSteps = std::clamp(settings_.rateSteps, 0, MatchSettings::kMaxRateSteps);
  for (int i = -settings_.rateSteps; i <= settings_.rateSteps; ++i) rates_.push_back(1.0f + i * settings_.rateStep);
  settings_.tolerance = std::clamp(settings_.tolerance, 0, 32);
  leaders_.resize(static_cast<size_t>(std::clamp(settings_.rangeLeaders, 0, 8)));
}

void QueryMatcher::collectHits(PostingReader& reader, const SongCatalogue& catalogue, double hours, int m,
                               const uint8_t* codes, int64_t at) {
  work_.hits.clear();
  work_.probeKeys.clear();
  work_.probeSegments.clear();
  for (int t = 0; t < kTripleTypes; ++t) {
    const auto& s = kSegmentTriples[t];
    const uint8_t segments = static_cast<uint8_t>(1u << s[0] | 1u << s[1] | 1u << s[2]);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) {
          work_.probeKeys.push_back(tripleKey(t, codes[s[0] * m + i], codes[s[1] * m + j], codes[s[2] * m + k]));
          work_.probeSegments.push_back(segments);
        }
  }
  // The lists are read shortest first while they fit in the anchor's budget of hits; the longer ones
  // (up to the cap) in the leading songs only, when asked.
  const size_t cap = std::max(settings_.minCappedPostings, static_cast<size_t>(settings_.maxPostingsPerHour * hours));
  work_.probeCounts.resize(work_.probeKeys.size());
  reader.counts(work_.probeKeys, work_.probeCounts);
  work_.probeOrder.resize(work_.probeKeys.size());
  for (size_t i = 0; i < work_.probeOrder.size(); ++i) work_.probeOrder[i] = i;
  // By count, keys of equal counts in the order probed: an insertion sort, as there are only a few dozen.
  for (size_t i = 1; i < work_.probeOrder.size(); ++i) {
    const size_t moving = work_.probeOrder[i];
    size_t j = i;
    for (; j > 0 && work_.probeCounts[work_.probeOrder[j - 1]] > work_.probeCounts[moving]; --j) work_.probeOrder[j] = work_.probeOrder[j - 1];
    work_.probeOrder[j] = moving;
  }
  work_.readKeys.clear();
  work_.readSegments.clear();
  work_.readChance.clear();
  work_.rangeKeys.clear();
  work_.rangeSegments.clear();
  work_.rangeChance.clear();
  size_t budget = settings_.maxHitsPerAnchor, chance = 0;
  bool whole = true;
  for (size_t i : work_.probeOrder) {
    const size_t count = work_.probeCounts[i];
    if (count == 0) continue;
    if (count > cap) break;
    chance += count;
    const auto counted = static_cast<uint32_t>(std::min<size_t>(chance, UINT32_MAX));
    if (whole && count <= budget) {
      budget -= count;
      work_.readKeys.push_back(work_.probeKeys[i]);
      work_.readSegments.push_back(work_.probeSegments[i]);
      work_.readChance.push_back(counted);
      continue;
    }
    whole = false;
    if (leaders_.empty()) break;
    work_.rangeKeys.push_back(work_.probeKeys[i]);
    work_.rangeSegments.push_back(work_.probeSegments[i]);
    work_.rangeChance.push_back(counted);
  }
  work_.lists.resize(work_.readKeys.size());
  reader.postings(work_.readKeys, work_.lists);
  for (size_t r = 0; r < work_.lists.size(); ++r) {
    const uint32_t keyChance = work_.readChance[r];
    for (size_t k = 0; k < work_.lists[r].count; ++k)
      work_.hits.push_back({work_.lists[r].frames[k], keyChance, keyChance, work_.readSegments[r], work_.readSegments[r], true});
  }
  if (!work_.rangeKeys.empty()) readAtLeaders(reader, catalogue, at);
  // One entry per reference place with all the segments it matched.
  sortByPlace();
  size_t out = 0;
  for (size_t k = 0; k < work_.hits.size(); ++k) {
    if (out > 0 && work_.hits[out - 1].global == work_.hits[k].global) {
      Hit& merged = work_.hits[out - 1];
      merged.segments |= work_.hits[k].segments;
      merged.sharedSegments |= work_.hits[k].sharedSegments;
      merged.chance = std::min(merged.chance, work_.hits[k].chance);
      merged.sharedChance = std::min(merged.sharedChance, work_.hits[k].sharedChance);
      merged.wholeLists = merged.wholeLists && work_.hits[k].wholeLists;
    } else {
      work_.hits[out++] = work_.hits[k];
    }
  }
  work_.hits.resize(out);
}

// The hits by reference place, a digit of 11 bits at a time (the order of hits of one place does not
// matter: they are merged). Digits that all hits share are passed over: most of them in a small index.
void QueryMatcher::sortByPlace() {
  thread_local std::vector<Hit> sorted;  // one per thread rather than one per open query
  constexpr int kDigitBits = 11;
  constexpr uint32_t kDigits = 1u << kDigitBits;
  uint32_t some = 0, all = ~0u;
  for (const Hit& hit : work_.hits) some |= hit.global, all &= hit.global;
  const uint32_t varying = some & ~all;
  std::array<uint32_t, kDigits> start;
  for (int shift = 0; shift < 32; shift += kDigitBits) {
    if ((varying >> shift & (kDigits - 1)) == 0) continue;
    start.fill(0);
    for (const Hit& hit : work_.hits) ++start[hit.global >> shift & (kDigits - 1)];
    uint32_t sum = 0;
    for (uint32_t& s : start) sum += std::exchange(s, sum);
    sorted.resize(work_.hits.size());
    for (const Hit& hit : work_.hits) sorted[start[hit.global >> shift & (kDigits - 1)]++] = hit;
    work_.hits.swap(sorted);
  }
}

// The lists past the budget, read in the leading songs only: over the whole song, or where its best
// window continues (offset + rate x place, wide enough for the rates around it and the tolerance).
void QueryMatcher::readAtLeaders(PostingReader& reader, const SongCatalogue& catalogue, int64_t at) {
  for (const auto& [songId, score] : leaders_) {
    if (songId == 0) continue;
    const SongRecord* song = catalogue.songById(songId);
    auto known = best_.find(songId);
    if (!song || known == best_.end()) continue;
    const Best& best = known->second;
    const double expected = best.offset + rates_[static_cast<size_t>(best.rate)] * static_cast<double>(at);
    const double slack = 2.0 * settings_.tolerance + 2 * kPlacesPerFrame + 2.0 * settings_.rateStep * static_cast<double>(at);
    double low = std::max(0.0, expected - slack), high = std::min<double>(song->placeCount, expected + slack);
    if (settings_.rangeWholeSong) low = 0, high = song->placeCount;
    if (low > high) continue;
    for (size_t r = 0; r < work_.rangeKeys.size(); ++r) {
      work_.rangePlaces.clear();
      reader.postingsWithin(work_.rangeKeys[r], song->firstPlace + static_cast<uint32_t>(std::ceil(low)),
                            song->firstPlace + static_cast<uint32_t>(std::floor(high)), work_.rangePlaces);
      const uint32_t keyChance = work_.rangeChance[r];
      for (uint32_t global : work_.rangePlaces) work_.hits.push_back({global, keyChance, UINT32_MAX, work_.rangeSegments[r], 0, false});
    }
  }
}

// The places of a song's hits (first .. end, by place) of each strength or stronger: hits within one
// window's span (at least the hop phases of one onset) of the place's first count once. The hop phases
// file one onset of the song at neighbouring places, and a window counts each query anchor once: what
// sets the chance of a window being lit by chance is how many places the anchor lit, not how many postings.
void QueryMatcher::countPlaces(size_t first, size_t end, std::array<size_t, 5>& here,
                               std::array<size_t, 5>& sharedHere) const {
  // A hit of a strength is a new place at each level up to it whose last place began more than a
  // window's span before.
  const int64_t span = placeSpan();
  const auto add = [span](int64_t at, int strength, std::array<size_t, 5>& count, std::array<int64_t, 5>& last) {
    for (int level = 3; level <= strength; ++level)
      if (at - last[level] > span) ++count[level], last[level] = at;
  };
  std::array<int64_t, 5> last, sharedLast;
  last.fill(INT64_MIN / 2);
  sharedLast.fill(INT64_MIN / 2);
  for (size_t h = first; h < end; ++h) {
    add(work_.hits[h].global, agreeing(work_.hits[h].segments), here, last);
    add(work_.hits[h].global, agreeing(work_.hits[h].sharedSegments), sharedHere, sharedLast);
  }
}

void QueryMatcher::addAnchor(IndexStore::Reader& reader, const SongCatalogue& catalogue, int m,
                             const uint8_t* codes, int64_t frame) {
  addAnchor(reader.batch(), catalogue, m, codes, frame);
}

void QueryMatcher::addAnchor(PostingReader& reader, const SongCatalogue& catalogue, int m, const uint8_t* codes,
                             int64_t frame) {
  if (m < 1) return;
  thread_local AnchorScratch scratch;
  std::swap(work_, scratch);
  struct GiveBack {
    AnchorScratch& lent;
    AnchorScratch& scratch;
    ~GiveBack() { std::swap(lent, scratch); }
  } giveBack{work_, scratch};
  ++anchors_;
  const int64_t at = frame * kPlacesPerFrame;
  anchorPlaces_.push_back(static_cast<int32_t>(at));
  for (float rate : rates_) scaledPlaces_.push_back(static_cast<int64_t>(std::floor(double(rate) * at + 0.5)));
  const double indexed = std::max(settings_.indexedPlaces, 1.0);
  collectHits(reader, catalogue, indexed / kPlacesPerHour, m, codes, at);
  const float anchorWeight = frame < settings_.warmupFrames ? settings_.warmupWeight : 1.0f;
  const double width = 2.0 * settings_.tolerance + 1;

  // Hits of each strength (segments agreeing: 3 or 4) or stronger, over the whole index: of the lists
  // read whole (where the index-wide count holds), and of those lists alone for the shared evidence.
  std::array<size_t, 5> total{}, sharedTotal{};
  for (const Hit& hit : work_.hits) {
    if (hit.wholeLists)
      for (int level = 3; level <= agreeing(hit.segments); ++level) ++total[level];
    for (int level = 3; level <= agreeing(hit.sharedSegments); ++level) ++sharedTotal[level];
  }

  work_.touched.clear();
  work_.pending.clear();
  for (size_t first = 0; first < work_.hits.size();) {
    const SongRecord* song = catalogue.songAt(work_.hits[first].global);
    size_t end = first + 1;
    if (!song) {
      first = end;
      continue;
    }
    while (end < work_.hits.size() && work_.hits[end].global - song->firstPlace <= song->placeCount) ++end;
    // This song's places hit with each strength or stronger (all, and through the lists read whole).
    std::array<size_t, 5> here{}, sharedHere{};
    countPlaces(first, end, here, sharedHere);
    const double length = std::max<double>(song->placeCount, 1.0);
    // The chance of such a hit in one window: from the postings of the anchor's keys as rare as the
    // one that found it (or, with all four segments, how often the lists read whole agreed that well),
    // or from the song's other places hit when it collects more than its share (a hub). Worked out again only
    // when it differs from the hit before's: a song's hits mostly come through a few keys. Votes too
    // weak to keep count nothing.
    struct Known {
      int level = 0;
      uint32_t chance = 0;
      bool wholeLists = false;
      double evidence = 0;
    };
    const auto evidenceOf = [&](Known& known, int level, uint32_t chance, bool wholeLists,
                                const std::array<size_t, 5>& totals, const std::array<size_t, 5>& songs) {
      if (level < 3) return 0.0;
      if (level == known.level && chance == known.chance && wholeLists == known.wholeLists) return known.evidence;
      double rate = settings_.chancePerKey ? double(chance) / indexed : double(totals[level]) / indexed;
      if (level == 4 && wholeLists) rate = std::min(rate, double(totals[level]) / indexed);
      if (settings_.perSongRate) rate = std::max(rate, double(songs[level] - 1) / length);
      const double evidence = -std::log(std::min(1.0, width * rate));
      known = {level, chance, wholeLists, evidence < settings_.minEvidence ? 0.0 : evidence};
      return known.evidence;
    };
    Known all, shared;
    for (size_t h = first; h < end; ++h) {
      const Hit& hit = work_.hits[h];
      const double evidence = evidenceOf(all, agreeing(hit.segments), hit.chance, hit.wholeLists, total, here);
      const double sharedEvidence =
          evidenceOf(shared, agreeing(hit.sharedSegments), hit.sharedChance, true, sharedTotal, sharedHere);
      // Mostly the two are the same: one vote. A hit that the longer lists made stronger files its vote
      // of the lists read whole beside the stronger one. One they made weaker (its song turned out to
      // hold such hits all over) keeps what the lists read whole gave it: reading more takes nothing
      // away from them.
      const auto reference = static_cast<int32_t>(hit.global - song->firstPlace);
      if (sharedEvidence > 0) work_.pending.push_back({song->id, reference, static_cast<float>(sharedEvidence) * anchorWeight});
      if (evidence > sharedEvidence) work_.pending.push_back({song->id, reference, static_cast<float>(-evidence) * anchorWeight});
    }
    first = end;
  }
  // Filed some votes behind the requests for their regions' slots, so that their cache misses are over by then.
  constexpr size_t kAhead = 16;
  for (size_t v = 0; v < work_.pending.size(); ++v) {
    if (v + kAhead < work_.pending.size()) {
      const PendingVote& later = work_.pending[v + kAhead];
      const int64_t band = bandOf(later.reference - at);
      regions_.prefetch(regionKey(later.songId, band));
      regions_.prefetch(regionKey(later.songId, band - 1));
    }
    store(work_.pending[v].songId, work_.pending[v].reference, at, work_.pending[v].evidence);
  }

  // Only regions that could change the leader, or a runner-up close enough to matter for the lead,
  // are scored (by either evidence). The bars only rise while the regions are scored, so the regions
  // that pass them now hold every one scored below: their votes filed since are copied out first,
  // all lists walked together.
  work_.candidates.clear();
  for (const Touch& touch : work_.touched) {
    const Region* region = touch.region;
    if (touch.version != regions_.version()) {
      const auto* entry = regions_.find(touch.key);
      if (!entry) continue;  // dropped to make room
      region = &entry->second;
    }
    if (couldMatter(touch.key, *region)) work_.candidates.push_back({touch.key, region});
  }
  const FreshVotes& fresh = gatherFresh();
  for (size_t c = 0; c < work_.candidates.size(); ++c) {
    const Candidate& candidate = work_.candidates[c];
    if (!couldMatter(candidate.key, *candidate.region)) continue;
    const uint32_t songId = songOf(candidate.key);
    auto known = best_.find(songId);
    raise(songId, scoreRegion(updatedCopy(c, fresh), known != best_.end() ? known->second : Best{}));
  }
}

bool QueryMatcher::couldMatter(uint64_t key, const Region& region) const {
  const float matters = std::min(scores_.top - settings_.lead, scores_.top * settings_.maxRunnerUpShare);
  const float sharedMatters = std::min(shared_.top - settings_.lead, shared_.top * settings_.maxRunnerUpShare);
  const float bound = region.bound;
  if (bound <= std::max(scores_.second, matters) && bound <= std::max(shared_.second, sharedMatters)) return false;
  auto known = best_.find(songOf(key));
  return known == best_.end() || bound > known->second.score || bound > known->second.shared;
}

bool QueryMatcher::store(uint32_t songId, int64_t reference, int64_t at, float evidence) {
  const int64_t band = bandOf(reference - at);
  const uint64_t keys[2] = {regionKey(songId, band), regionKey(songId, band - 1)};
  if (votes_.size() >= settings_.maxVoteEntries && !makeRoom()) return false;
  for (uint64_t key : keys)
    if (regions_.size() >= settings_.maxVoteEntries && regions_.find(key) == regions_.end() && !makeRoom()) return false;
  const auto index = static_cast<uint32_t>(votes_.size());
  StoredVote vote{static_cast<int32_t>(reference), evidence, static_cast<uint32_t>(anchors_ - 1), {~0u, ~0u}};
  evidence = std::fabs(evidence);
  for (int side = 0; side < 2; ++side) {
    bool added = false;
    Region& region = regions_.findOrAdd(keys[side], added);
    // A region made anew (also after making room) has no vote of this anchor yet.
    Touch* touch = added ? nullptr : touchOf(keys[side]);
    if (!touch) {
      region.bound += evidence;
      work_.touched.push_back({keys[side], evidence, &region, regions_.version()});
    } else if (evidence > touch->strongest) {
      region.bound += evidence - touch->strongest;
      touch->strongest = evidence;
    }
    vote.next[side] = region.head;
    region.head = index;
  }
  votes_.push_back(vote);
  return true;
}

// The latest anchor's touch of a region, if it has one. Its votes come song after song in order of
// time offset, and a vote touches the regions of its band and the one before, so a region's touches
// all come after those of any region three or more bands below it: the search stops there.
QueryMatcher::Touch* QueryMatcher::touchOf(uint64_t key) {
  for (size_t i = work_.touched.size(); i-- > 0;) {
    const uint64_t other = work_.touched[i].key;
    if (other == key) return &work_.touched[i];
    if (songOf(other) != songOf(key) || other + 2 < key) return nullptr;
  }
  return nullptr;
}

// Walks the lists of all regions together. visit handles the vote walk.at and returns the next one.
template <typename Visit>
void QueryMatcher::walkAllLists(Visit visit) {
  walkListsTogether<ListWalk>(
      [&](auto add) {
        regions_.forEach([&](uint64_t key, Region& region) {
          if (region.head != ~0u) add({&region, bandOfKey(key), region.head});
        });
      },
      visit);
}

// makeRoom's working space, one per thread rather than one per open query.
struct QueryMatcher::RoomScratch {
  std::vector<float> bounds;
  std::vector<uint8_t> sides;     // per vote: bit s set when the region on side s is kept
  std::vector<uint32_t> renamed;  // per vote: its place once the dropped votes are gone
  std::vector<int64_t> bands;     // per vote: the band of its offset
  std::vector<std::array<uint32_t, 2>> turned;  // per vote: its links once the lists are turned round
  std::vector<std::pair<Region*, uint32_t>> tails;
};

// When the query's memory is full, the weaker half of its regions (by bound) is dropped with their
// votes; the leading song's regions are kept. Each time frees about half, so the cost per vote stays
// constant. Done in place: fresh tables the size of the query's for every call cost more in first
// touches of their pages than the work itself.
bool QueryMatcher::makeRoom() {
  thread_local RoomScratch scratch;
  forgetCopies();
  auto& bounds = scratch.bounds;
  bounds.clear();
  regions_.forEach([&](uint64_t, Region& region) { bounds.push_back(region.bound); });
  if (bounds.empty()) return false;
  std::nth_element(bounds.begin(), bounds.begin() + bounds.size() / 2, bounds.end());
  const float weak = bounds[bounds.size() / 2];
  regions_.eraseIf([&](const auto& entry) {
    return entry.second.bound <= weak && songOf(entry.first) != scores_.song && songOf(entry.first) != shared_.song;
  });

  // Each vote's band, and the votes still in a kept region, on which sides; each kept list's last vote.
  auto& bands = scratch.bands;
  bands.resize(votes_.size());
  for (size_t i = 0; i < votes_.size(); ++i) bands[i] = bandOf(votes_[i].reference - anchorPlaces_[votes_[i].anchor]);
  auto& sides = scratch.sides;
  sides.assign(votes_.size(), 0);
  auto& tails = scratch.tails;
  tails.clear();
  walkAllLists([&](ListWalk& walk) {
    const StoredVote& v = votes_[walk.at];
    const int side = bands[walk.at] == walk.band ? 0 : 1;
    sides[walk.at] |= static_cast<uint8_t>(1u << side);
    if (v.next[side] == ~0u) tails.push_back({walk.region, walk.at});
    return v.next[side];
  });
  auto& renamed = scratch.renamed;
  renamed.resize(votes_.size());
  uint32_t kept = 0;
  for (size_t i = 0; i < votes_.size(); ++i)
    if (sides[i]) renamed[i] = kept++;
  // Each kept list is linked anew under the new places, turned round (its last vote first): every link
  // from a vote to the next is made one from that vote back, in one pass over the votes rather than a
  // walk along the lists.
  auto& turned = scratch.turned;
  turned.assign(votes_.size(), {~0u, ~0u});
  for (size_t i = 0; i < votes_.size(); ++i)
    for (int side = 0; side < 2; ++side) {
      const uint32_t next = votes_[i].next[side];
      if (!(sides[i] >> side & 1) || next == ~0u) continue;
      const int64_t band = bands[i] - side;
      turned[next][bands[next] == band ? 0 : 1] = renamed[i];
    }
  for (const auto& [region, tail] : tails) region->head = renamed[tail];
  for (size_t i = 0; i < votes_.size(); ++i) {
    if (!sides[i]) continue;
    StoredVote v = votes_[i];
    v.next[0] = turned[i][0];
    v.next[1] = turned[i][1];
    votes_[renamed[i]] = v;
  }
  votes_.shrink(kept);
  return votes_.size() < settings_.maxVoteEntries && regions_.size() + 2 <= settings_.maxVoteEntries;
}

void QueryMatcher::raiseLeaders(uint32_t songId, float score) {
  if (leaders_.empty()) return;
  auto at = std::find_if(leaders_.begin(), leaders_.end(), [&](const auto& l) { return l.first == songId; });
  if (at == leaders_.end()) {
    if (score <= leaders_.back().second) return;
    at = leaders_.end() - 1;
  }
  *at = {songId, score};
  std::sort(leaders_.begin(), leaders_.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
}

void QueryMatcher::raise(uint32_t songId, const Best& candidate) {
  Best& known = best_[songId];
  if (candidate.shared > known.shared) {
    known.shared = candidate.shared;
    raiseLeaders(songId, candidate.shared);
    shared_.raise(songId, candidate.shared);
  }
  if (candidate.score <= known.score) return;
  const float shared = known.shared;
  known = candidate;
  known.shared = shared;
  scores_.raise(songId, candidate.score);
}

void QueryMatcher::TopTwo::raise(uint32_t songId, float value) {
  if (songId == song) {
    top = value;
  } else if (value > top) {
    second = top;
    song = songId;
    top = value;
  } else {
    second = std::max(second, value);
  }
}

std::optional<MatchDecision> QueryMatcher::leader() const {
  auto found = best_.find(scores_.song);
  if (found == best_.end()) return std::nullopt;
  const Best* top = &found->second;
  MatchDecision out;
  out.songId = scores_.song;
  out.score = top->score;
  out.anchors = top->anchors;
  out.runnerUp = scores_.second;
  out.shared = top->shared;
  out.sharedRunnerUp = shared_.bestOtherThan(scores_.song);
  out.offset = top->offset;
  out.rate = rates_[static_cast<size_t>(top->rate)];
  // Chance fills about windows x (ways to pick the agreeing anchors) x e^-evidence windows this full.
  // A tiny index is held to the bar of an hour's: the margin was measured on hours of music.
  const double windows = std::max(settings_.indexedPlaces, kPlacesPerHour) * static_cast<double>(rates_.size()) /
                         (2.0 * settings_.tolerance + 1);
  out.ways = static_cast<float>(logChoose(static_cast<int>(anchors_), top->anchors));
  out.bar = static_cast<float>(std::log(windows) + out.ways + settings_.perAnchor * top->anchors);
  return out;
}

void QueryMatcher::release() {
  QueryMatcher empty(settings_);
  empty.anchors_ = anchors_;
  *this = std::move(empty);
}

size_t QueryMatcher::bytes() const {
  auto held = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  size_t copies = copyPlaces_.bytes() + held(copies_);
  for (const RegionCopy& copy : copies_) copies += held(copy.votes);
  // The working space of an anchor is the thread's, lent for the length of addAnchor only.
  return sizeof(*this) + regions_.bytes() + copies + votes_.bytes() + held(anchorPlaces_) + held(scaledPlaces_) +
         held(rates_) + best_.bytes();
}

std::optional<MatchDecision> QueryMatcher::decision() const {
  auto best = leader();
  if (!best || best->anchors < settings_.minAnchors) return std::nullopt;
  // The lead is asked for by all the evidence and by the lists read whole alone: a song whose longer
  // lists were read (a leader) could otherwise lead only by votes that the others had no chance to get.
  const auto leads = [&](float score, float runnerUp) {
    return score - runnerUp >= settings_.lead && runnerUp <= score * settings_.maxRunnerUpShare;
  };
  const float margin = std::min(settings_.margin, settings_.agreementMargin + best->ways);
  if (best->score < best->bar + margin || !leads(best->shared, best->sharedRunnerUp) ||
      (settings_.leadByAllEvidence && !leads(best->score, best->runnerUp)))
    return std::nullopt;
  return best;
}

}  // namespace soniqa::service
