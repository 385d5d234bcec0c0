// Matching the anchors of one query against the index. Every reference anchor is filed under the four
// triples of its segment codes (three of the four segments; pairs were measured to add hardly any
// answers for two and a half times the index and hundreds of chance postings per key in a large one);
// a query anchor probes the triples of its m nearest codes per segment. A reference anchor that shares segments with the query anchor votes for its song
// at the time offset reference place - rate x query frame (in places, quarter frames: the reference is
// fingerprinted at four hop phases and each keeps its own place, so the query's onsets meet the phase
// nearest their own and a true song's votes fall in a narrow window), for a few playback rates around
// 1 (a song played a little faster or slower drifts along the reference).
//
// A vote is worth the evidence it carries: minus the log of the chance that a song not played would
// show such a hit in that window. That chance is taken from the query itself: how many postings the
// anchor's keys hold over the whole index, counting the keys as rare as the one that found the hit
// (the keys are taken rarest first: a hit through a rare key tells more than one through a common
// key, quiet passages count little), and how many other hits of the same song it brought (a song
// that collects hits everywhere, a hub, counts little).
// Each query anchor votes at most once per window. The best window is answered only when its evidence
// exceeds what chance could give anywhere in the index (the log of the number of windows, so the bar
// grows with the log of the catalogue, not its hours) by a margin, and leads every other song's, also
// by the evidence of the lists every song had read alike (the lists read whole, not the longer ones
// read in the leading songs only).
//
// Most hits are chance, one or two per song and offset, so windows are not kept for each: a hit is
// filed under two overlapping regions of its song's offsets (one look-up each), and a region's windows
// over every rate are scored from its votes only when the region's bound could beat the song's best
// window and the runner-up: the leader and runner-up come out as if every window were kept.
#pragma once

#include "service/BlockArray.h"
#include "service/FlatMap.h"
#include "service/IndexStore.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace soniqa::service {

// A key holds three segment codes and which three segments they came from.
constexpr int kTripleTypes = 4;
constexpr std::array<std::array<int, 3>, kTripleTypes> kSegmentTriples = {{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}};
constexpr int kPostingsPerAnchor = kTripleTypes;

// Types 6..9 in the top byte: above every key of the older pair index (types 0..5 in bits 16..23),
// so an index of that kind answers nothing rather than something wrong (and the store empties one on
// opening for writing, by its key-scheme mark, so that its music is indexed again).
inline uint32_t tripleKey(int type, uint8_t first, uint8_t second, uint8_t third) {
  return static_cast<uint32_t>(6 + type) << 24 | static_cast<uint32_t>(first) << 16 |
         static_cast<uint32_t>(second) << 8 | third;
}

// The postings of one reference anchor (one nearest code per segment) at its place: its four triples.
void appendReferencePostings(const uint8_t codes[4], uint32_t place, std::vector<Posting>& out);

struct MatchSettings {
  // Keys with more postings than this per indexed hour (and at least minCappedPostings) are passed
  // over: they hold quiet and flat passages, tell nothing and cost time.
  double maxPostingsPerHour = 150;
  size_t minCappedPostings = 1000;
  // Bounded work per anchor: at most this many reference postings are read, the shortest lists
  // (the rarest, most telling keys) first. The longer lists may be read in the leading songs only (a
  // seek each). The four hop phases' postings of one key no longer fall on one place, so a list holds
  // about a quarter more of them (1,000 hours: 209,000 postings per hour, 169,000 in frames): 2,500
  // reads whole the lists 2,000 read whole in frames. At 2,000 the leading songs' range reads carried
  // their evidence at 1,000 hours, and a held-out version of an indexed piece and a piece sharing
  // material with another were named there; 3,200 answered a little more, for a quarter more CPU.
  size_t maxHitsPerAnchor = 2500;
  // How many leading songs (0: none), by the evidence of the lists read whole, have the longer lists
  // read in their range. Their votes count towards the bar; the lead is asked of the lists read whole
  // as well: asked of all the evidence alone, a piece was named for another of its soundtrack and
  // remixes for their sources (1,000 hours with remixed distractors), as the songs read gain votes that
  // the others had no chance to get. Two: four brought no more answers sooner and cost more seeks.
  int rangeLeaders = 2;
  // ... over the whole song rather than the window: its own count of the key then sets the chance
  // (a song of much such material, or a near copy of the query's, gains little from it).
  bool rangeWholeSong = true;
  // The lead is asked of all the evidence too, not only of the lists read whole. Without it, one more
  // excerpt of 1,568 was answered within 10 s at 1,000 hours and none wrongly: kept, as the cautious side.
  bool leadByAllEvidence = true;
  // A hit's chance is counted from the postings of the keys no longer than the one that found it
  // (a hit in a rare list tells more than one in a common list of the same anchor), not from all.
  bool chancePerKey = true;
  // Bounded memory per query: at most this many regions and this many votes kept. When full, the
  // regions of a single query anchor (chance) make room once; after that, votes that need room are dropped.
  size_t maxVoteEntries = size_t{1} << 17;
  // Anchors from the first frames of a query are built on running means that are still warming up.
  int warmupFrames = 64;
  float warmupWeight = 0.5f;
  // Hubs: the other places of a song an anchor hit set the chance of a hit in it when they are more
  // than the index-wide rate would give it (hits a window or a frame apart are one place: the hop
  // phases file one onset at neighbouring places).
  bool perSongRate = true;
  // Query onsets land within this many places (quarter frames) of the reference onset: the phase
  // nearest the query's lies within half a place, and a window of three places holds a true song's
  // votes while the onsets of another recording of the piece, a little early or late, spread past it.
  // Measured at 0 to 3 places (14 hours): 1 answered the most within 10 s once the margins were
  // fitted again; 0 lost 5 to 10 points in noise and speed.
  int tolerance = 1;
  // Playback rates tried: 1 + i * rateStep for i in -rateSteps .. rateSteps (at most kMaxRateSteps).
  static constexpr int kMaxRateSteps = 7;
  static constexpr size_t kMaxRates = 2 * kMaxRateSteps + 1;
  int rateSteps = 3;
  float rateStep = 0.00667f;
  // Votes weaker than this (a hit the song shows in many places) are dropped: many of them add up in
  // every window of a song built of common material. Counting a song's neighbouring hits as one place
  // raised such votes by about 1: at 3 the weak votes it let in cost a fifth more CPU per datagram, for
  // answers within 10 s at most 2 points more per condition (14 and 1,000 hours). In places, a window
  // is a quarter as wide as one of frames and every vote log 4 stronger: 5.4 drops the votes 4 dropped
  // in frames (a sixth less CPU per anchor at 14 hours, the same answers).
  float minEvidence = 5.4f;
  // Evidence (natural log units) the best window needs beyond the log of the windows chance could
  // fill, the ways to pick its agreeing anchors and perAnchor for each of them (which strength of hit
  // each one had), and its lead over the best window of any other song. Measured on 14 hours of
  // packaged music (bench_identification --sweep): 602 excerpts of speech, noise and songs not
  // indexed reached at most 29.4 beyond the bar (a held-out version of an indexed piece; the others
  // at most 20.6), so the margin is 31.5; a lead of 15 left the fewest wrong songs (versions of one
  // piece taken for each other).
  float margin = 31.5f;
  float lead = 15.0f;
  // ... and the runner-up holds at most this share of the best window's evidence: two versions of one
  // piece (a long and a short cut sharing passages) both score, and either name could be wrong.
  float maxRunnerUpShare = 0.5f;
  float perAnchor = 1.0f;
  // ... and the query anchors that must agree there.
  int minAnchors = 3;
  // The best window may also pass with this much less margin, plus the ways to pick its agreeing
  // anchors once more: when they are most of those heard. A passage that a piece not indexed shares
  // with an indexed one fills a window as well as the song itself would, but only in that stretch:
  // the anchors heard before and after it do not agree, so its ways to pick grow. Counting the ways
  // twice, on the same 14 hours the highest excerpt with no answer expected (a held-out version of an
  // indexed piece) reached 15.6 beyond the bar (the next, noise over another piece not indexed, 12.2);
  // among 1,000 hours with distractors none led another song by the lead with at most half its
  // evidence. 21.5 leaves 6 of headroom, the full margin 2.1.
  float agreementMargin = 21.5f;
  // Places indexed (all songs): sets the number of windows chance has. scaledFor fills it in.
  double indexedPlaces = 4e6;

  MatchSettings scaledFor(double indexedHours) const;
};

// The songs of the index by their places in the global frame space.
class SongCatalogue {
 public:
  SongCatalogue() = default;
  explicit SongCatalogue(std::vector<SongRecord> songs);
  // Adds songs indexed after the ones held (ids and frames beyond theirs).
  void append(std::vector<SongRecord> songs);
  // The song whose places include global, or null.
  const SongRecord* songAt(uint32_t global) const;
  const SongRecord* songById(uint32_t id) const;
  size_t size() const { return songs_.size(); }
  double hours() const;
  uint32_t lastId() const { return songs_.empty() ? 0 : songs_.back().id; }

 private:
  std::vector<SongRecord> songs_;  // ordered by firstPlace (ids grow with it)
  double places_ = 0;              // of all songs, kept as songs come
};

struct MatchDecision {
  uint32_t songId = 0;
  float score = 0;     // evidence of the best window
  int anchors = 0;     // distinct query anchors that voted in it
  float runnerUp = 0;  // evidence of the best window of any other song
  // The same two from the lists read whole only, which every song had the same chance to be found in
  // (the longer lists read in the leading songs only are left out).
  float shared = 0;
  float sharedRunnerUp = 0;
  float bar = 0;       // what chance could reach: the evidence needed before the margin
  float ways = 0;      // of it, the log of the ways to pick the agreeing anchors among those heard
  int offset = 0;      // reference place - rate x query frame in places
  float rate = 1;
};

class QueryMatcher {
 public:
  explicit QueryMatcher(const MatchSettings& settings);

  // Votes with one query anchor: m codes per segment (segment after segment), its query frame.
  void addAnchor(IndexStore::Reader& reader, const SongCatalogue& catalogue, int m, const uint8_t* codes,
                 int64_t frame);
  void addAnchor(PostingReader& reader, const SongCatalogue& catalogue, int m, const uint8_t* codes,
                 int64_t frame);
  // The song that leads clearly, if any.
  std::optional<MatchDecision> decision() const;
  // The leading song whatever its lead, with the runner-up's evidence and the bar.
  std::optional<MatchDecision> leader() const;
  size_t anchors() const { return anchors_; }
  // Frees the votes and tables of a query that is over; anchors() stays, the rest starts empty.
  void release();
  // Bytes this query holds (its tables and scratch).
  size_t bytes() const;

 private:
  struct Hit {
    uint32_t global;
    // Postings of the anchor's keys no longer than the rarest key that found this place: how many
    // places over the index chance would have lit by then.
    uint32_t chance;
    // ... and the same through the lists read whole only (UINT32_MAX and no segments: none found it).
    uint32_t sharedChance;
    uint8_t segments;  // bit s: segment s agreed
    uint8_t sharedSegments;
    bool wholeLists;   // found only in lists read whole (the index-wide count of its strength holds)
  };
  // A vote kept for scoring. It belongs to two regions (see kRegionFrames in Matcher.cpp) and is
  // linked into each one's list: next[0] in the region that starts at its own band, next[1] in the one before.
  // Kept small (20 bytes, its query frame found through its anchor): a query fills hundreds of
  // thousands, and the first touch of each fresh page costs more than the filing itself.
  // evidence is negative for a vote that the longer lists read in the leading songs only brought or
  // strengthened: it counts by its size in all the evidence and not in that of the lists read whole.
  // A hit that those lists found too files its vote of them beside it.
  struct StoredVote {
    int32_t reference;  // place in the song
    float evidence;
    uint32_t anchor;
    uint32_t next[2];
  };
  // A song's time offsets at rate 1 in a band of two region widths: every window whose votes lie in
  // it is scored from its list. bound: each query anchor's strongest vote in the region, summed (no
  // window in it can score more, with either evidence). Kept to 8 bytes: a query may hold a hundred thousand of them.
  struct Region {
    float bound = 0;
    uint32_t head = ~0u;
  };
  // A region the latest query anchor voted in, with the strongest of its votes there so far.
  struct Touch {
    uint64_t key;
    float strongest;
    Region* region;    // its slot, while the table's version is the one noted
    uint64_t version;
  };
  struct Best {
    float score = 0;
    float shared = 0;  // the song's best window by the lists read whole only
    int anchors = 0;
    int offset = 0;
    int rate = 0;
  };
  void collectHits(PostingReader& reader, const SongCatalogue& catalogue, double hours, int m, const uint8_t* codes,
                   int64_t at);
  void readAtLeaders(PostingReader& reader, const SongCatalogue& catalogue, int64_t at);
  // Offsets a window spans: query onsets within the tolerance either side of the reference onset.
  int64_t windowSpan() const { return 2 * settings_.tolerance; }
  // Hits this close count as one place of the song: one window's span, or the hop phases of one onset.
  int64_t placeSpan() const { return std::max<int64_t>(windowSpan(), kPlacesPerFrame - 1); }
  void countPlaces(size_t first, size_t end, std::array<size_t, 5>& here, std::array<size_t, 5>& sharedHere) const;
  void sortByPlace();
  void raiseLeaders(uint32_t songId, float score);
  bool store(uint32_t songId, int64_t reference, int64_t at, float evidence);
  Touch* touchOf(uint64_t key);
  struct RoomScratch;
  bool makeRoom();
  // A walk along one region's list of votes.
  struct ListWalk {
    Region* region;
    int64_t band;
    uint32_t at;    // the vote reached
  };
  template <typename Visit>
  void walkAllLists(Visit visit);
  // Walks many vote lists at once: each step is a cache miss, and the misses of different lists
  // overlap where those of one list could only come one after the other. start(add) hands over the
  // lanes (a Lane has the vote reached in at); step(lane) handles lane.at and returns the next vote,
  // or ~0u where the lane ends. A list is not changed by another's walk.
  template <typename Lane, typename Start, typename Step>
  void walkListsTogether(Start start, Step step) {
    constexpr size_t kLanes = 16;
    std::array<Lane, kLanes> lanes;
    size_t active = 0;
    const auto advance = [&] {
      for (size_t l = 0; l < active;) {
        const uint32_t next = step(lanes[l]);
        if (next == ~0u) {
          lanes[l] = lanes[--active];
          continue;
        }
        lanes[l].at = next;
        __builtin_prefetch(&votes_[next]);
        ++l;
      }
    };
    start([&](const Lane& lane) {
      lanes[active++] = lane;
      __builtin_prefetch(&votes_[lane.at]);
      while (active == kLanes) advance();
    });
    while (active > 0) advance();
  }
  // A scored region's votes copied out of its list, oldest first, up to the vote that headed the list
  // then. The regions scored are mostly the same few dozen a query long (the leading songs'), scored
  // again at every anchor; their lists, spread over all the query's votes, cost a cache miss a vote to
  // walk, so only the votes filed since are read from the list. Forgotten when votes move (making room).
  struct CopiedVote {
    int32_t reference;
    float evidence;
    uint32_t anchor;
  };
  struct RegionCopy {
    uint32_t head = ~0u;
    std::vector<CopiedVote> votes;
  };
  struct ScoreScratch;
  Best scoreRegion(const RegionCopy& copy, const Best& known);
  RegionCopy& copyOf(uint64_t key);
  void forgetCopies();
  struct FreshVotes;
  FreshVotes& gatherFresh();
  const RegionCopy& updatedCopy(size_t candidate, const FreshVotes& fresh);
  // Whether a region's bound could raise its song's best window or a window that matters for the lead.
  bool couldMatter(uint64_t key, const Region& region) const;
  void raise(uint32_t songId, const Best& candidate);

  MatchSettings settings_;
  std::vector<float> rates_;
  FlatMap<Region> regions_;  // (song, band) -> region
  BlockArray<StoredVote> votes_;
  FlatMap<uint32_t> copyPlaces_;  // region -> its copy in copies_
  std::vector<RegionCopy> copies_;
  size_t copiedVotes_ = 0;
  std::vector<int32_t> anchorPlaces_;  // query frame of each anchor, in places
  std::vector<int64_t> scaledPlaces_;  // ... times each rate, rounded (anchor after anchor)
  // The regions the latest anchor touched that could matter, in the order it reached them.
  struct Candidate {
    uint64_t key;
    const Region* region;  // the table does not change while they are scored
  };
  // The latest anchor's votes on their way to the tables.
  struct PendingVote {
    uint32_t songId;
    int32_t reference;
    float evidence;  // negative: read in the leading songs only (see StoredVote)
  };
  // The working space of one anchor. It is the thread's, lent to the query for the length of addAnchor
  // and empty between anchors: thousands of sessions stay open at once, matched in turn, and space of
  // their own would be hundreds of kB each of memory cold at every anchor.
  struct AnchorScratch {
    // collectHits: the probed keys, the segments each one holds, their counts, the lists read.
    std::vector<uint32_t> probeKeys, readKeys;
    std::vector<uint8_t> probeSegments, readSegments;
    std::vector<size_t> probeCounts, probeOrder;
    // Keys past the budget: read only where the leading songs expect this anchor. Their chance counts.
    std::vector<uint32_t> rangeKeys, rangeChance, rangePlaces;
    std::vector<uint8_t> rangeSegments;
    std::vector<uint32_t> readChance;
    std::vector<PostingList> lists;
    std::vector<Hit> hits;
    std::vector<Candidate> candidates;
    std::vector<PendingVote> pending;
    std::vector<Touch> touched;  // regions the latest anchor voted in, in the order it reached them
  };
  AnchorScratch work_;
  FlatMap<Best> best_{64};  // song -> its best window so far
  // The songs with the best windows so far by the lists read whole, best first (their long lists are
  // read in their range).
  std::vector<std::pair<uint32_t, float>> leaders_;
  // The song with the best window so far and the best window of any other song.
  struct TopTwo {
    uint32_t song = 0;
    float top = 0, second = 0;
    void raise(uint32_t songId, float value);
    float bestOtherThan(uint32_t songId) const { return songId == song ? second : top; }
  };
  TopTwo scores_;
  TopTwo shared_;  // the same by the lists read whole only
  size_t anchors_ = 0;
};

}  // namespace soniqa::service
