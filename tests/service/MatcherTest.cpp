// The matcher on a small index of made-up anchors: two songs of random codes, queries that share
// two, three or four segments with one of them at a fixed time offset, played a little faster or
// slower, queries of nothing indexed, and songs that draw chance votes (hubs, quiet passages, a
// recording indexed twice).
#include "service/Matcher.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <random>

namespace soniqa::service {
namespace {

// A reference anchor at its frame and hop phase (in places); the query's frames are whole frames.
struct Anchor {
  uint32_t frame;
  std::array<uint8_t, 4> codes;
  uint32_t phase = 0;
};

uint32_t placeOf(const Anchor& a) { return a.frame * kPlacesPerFrame + a.phase; }

// Offsets are told in places.
constexpr int kAt3000 = 3000 * kPlacesPerFrame;

std::vector<Anchor> randomAnchors(std::mt19937& random, int count, uint32_t frames) {
  std::uniform_int_distribution<int> code(0, 255);
  std::uniform_int_distribution<uint32_t> frame(0, frames - 1);
  std::vector<Anchor> out;
  for (int i = 0; i < count; ++i)
    out.push_back({frame(random), {uint8_t(code(random)), uint8_t(code(random)), uint8_t(code(random)), uint8_t(code(random))}});
  return out;
}

// An anchor's codes as a query sends them with m = 2: each segment's true code, then another.
template <typename NextCode>
std::array<uint8_t, 8> withSecondCodes(const Anchor& a, NextCode next) {
  std::array<uint8_t, 8> codes{};
  for (int s = 0; s < 4; ++s) {
    codes[size_t(2 * s)] = a.codes[size_t(s)];
    codes[size_t(2 * s + 1)] = uint8_t(next());
  }
  return codes;
}

class MatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<LmdbIndexStore>(dir_.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
    for (int s = 0; s < 2; ++s) {
      songs_.push_back(randomAnchors(random_, 400, 8000));
      std::vector<Posting> postings;
      for (const Anchor& a : songs_.back()) appendReferencePostings(a.codes.data(), placeOf(a), postings);
      SongRecord record;
      record.path = "/song" + std::to_string(s);
      record.placeCount = 8000 * kPlacesPerFrame;
      ids_.push_back(store_->addSong(record, postings));
    }
    catalogue_ = SongCatalogue(store_->songs());
  }

  // The anchors of song `song` in frames [from, to): in the song's order, or in time order.
  std::vector<Anchor> excerpt(size_t song, uint32_t from, uint32_t to, bool inTimeOrder = false) const {
    std::vector<Anchor> out;
    for (const Anchor& a : songs_[song])
      if (a.frame >= from && a.frame < to) out.push_back(a);
    if (inTimeOrder) std::sort(out.begin(), out.end(), [](const Anchor& a, const Anchor& b) { return a.frame < b.frame; });
    return out;
  }

  uint32_t addSong(const std::string& path, const std::vector<Anchor>& anchors, uint32_t frames) {
    std::vector<Posting> postings;
    for (const Anchor& a : anchors) appendReferencePostings(a.codes.data(), placeOf(a), postings);
    SongRecord record;
    record.path = path;
    record.placeCount = frames * kPlacesPerFrame;
    uint32_t id = store_->addSong(record, postings);
    catalogue_ = SongCatalogue(store_->songs());
    return id;
  }

  // A song that holds each anchor of song 1's frames 3000..3600 twice, at two neighbouring hop phases
  // (the way the phases can file one onset).
  uint32_t addPassageTwice(const std::string& path) {
    std::vector<Anchor> twice;
    for (const Anchor& a : excerpt(1, 3000, 3600, true)) {
      twice.push_back(a);
      twice.push_back({a.frame, a.codes, a.phase + 1});
    }
    return addSong(path, twice, 8000);
  }

  // Sends query anchors (m = 2: the true code first or second, a random one beside it). With a
  // speed other than 1 the query is played that much faster: its frames are the reference's divided
  // by speed.
  std::optional<MatchDecision> query(const std::vector<Anchor>& anchors, int shift, int keepSegments,
                                     double speed = 1.0) {
    IndexStore::Reader reader(*store_);
    QueryMatcher matcher(settings_.scaledFor(catalogue_.hours()));
    std::uniform_int_distribution<int> code(0, 255);
    for (const Anchor& a : anchors) {
      if (static_cast<int>(a.frame) < shift) continue;
      uint8_t codes[8];
      for (int s = 0; s < 4; ++s) {
        const bool keep = s < keepSegments;
        codes[2 * s] = keep ? a.codes[s] : uint8_t(code(random_));
        codes[2 * s + 1] = uint8_t(code(random_));
        if (keep && s % 2) std::swap(codes[2 * s], codes[2 * s + 1]);
      }
      const auto frame = static_cast<int64_t>(std::llround((static_cast<double>(a.frame) - shift) / speed));
      matcher.addAnchor(reader, catalogue_, 2, codes, frame);
      if (auto d = matcher.decision()) return d;
    }
    return std::nullopt;
  }
  // One of four codes: what a song of few codes is made of, and the second codes that hit it all over.
  int fewCode() { return few_(random_); }
  // A long song of few codes: queries whose second codes are few codes bring it thousands of chance
  // votes. Its votes are kept, however weak.
  void addHubOfFewCodes() {
    std::vector<Anchor> hub;
    for (uint32_t f = 0; f < 20000; f += 3)
      hub.push_back({f, {uint8_t(fewCode()), uint8_t(fewCode()), uint8_t(fewCode()), uint8_t(fewCode())}});
    addSong("/hub", hub, 20000);
    settings_.minEvidence = 0;
  }

  testenv::TempDir dir_;
  std::mt19937 random_{3};
  std::uniform_int_distribution<int> few_{0, 3};
  std::unique_ptr<IndexStore> store_;
  std::vector<std::vector<Anchor>> songs_;
  std::vector<uint32_t> ids_;
  SongCatalogue catalogue_;
  MatchSettings settings_;
};

TEST_F(MatcherTest, NamesTheSongAndItsOffsetWhenSegmentsAgree) {
  for (int keep : {4, 3}) {
    const std::vector<Anchor> excerpt = this->excerpt(1, 3000, 3600);
    auto d = query(excerpt, 3000, keep);
    ASSERT_TRUE(d) << keep << " segments";
    EXPECT_EQ(d->songId, ids_[1]);
    EXPECT_NEAR(d->offset, kAt3000, 2);
  }
}

TEST_F(MatcherTest, StaysSilentForSongsNotInTheIndex) {
  auto stranger = randomAnchors(random_, 400, 8000);
  EXPECT_FALSE(query(stranger, 0, 4));
  // Pairs alone (two segments agreeing) scattered at random offsets do not add up either.
  std::vector<Anchor> scrambled = songs_[0];
  std::shuffle(scrambled.begin(), scrambled.end(), random_);
  for (size_t i = 0; i < scrambled.size(); ++i) scrambled[i].frame = static_cast<uint32_t>(i * 17 % 8000);
  EXPECT_FALSE(query(scrambled, 0, 2));
}

TEST_F(MatcherTest, QuietPassagesCastNoVotes) {
  // A third song whose every anchor has the same codes (a quiet passage): its keys are over the cap,
  // and without the cap its hits are everywhere in it, so they are no evidence for any one window.
  std::vector<Anchor> quiet;
  for (uint32_t f = 0; f < 3000; f += 2) quiet.push_back({f, {1, 1, 1, 1}});
  addSong("/quiet", quiet, 3000);
  std::vector<Anchor> quietQuery;
  for (uint32_t f = 0; f < 400; f += 4) quietQuery.push_back({f, {1, 1, 1, 1}});
  EXPECT_FALSE(query(quietQuery, 0, 4));
  settings_.minCappedPostings = 100000;
  EXPECT_FALSE(query(quietQuery, 0, 4));
}

TEST_F(MatcherTest, AHubSongDoesNotWin) {
  // A long song made of few codes shares pairs and triples with anything played in the same style:
  // strangers in that style hit it all over. It must not be named for them, and the songs it
  // resembles are still found.
  std::uniform_int_distribution<int> few(0, 5);
  auto styled = [&](int count, uint32_t frames) {
    std::vector<Anchor> out;
    std::uniform_int_distribution<uint32_t> frame(0, frames - 1);
    for (int i = 0; i < count; ++i)
      out.push_back({frame(random_), {uint8_t(few(random_)), uint8_t(few(random_)), uint8_t(few(random_)), uint8_t(few(random_))}});
    std::sort(out.begin(), out.end(), [](const Anchor& a, const Anchor& b) { return a.frame < b.frame; });
    return out;
  };
  addSong("/hub", styled(6000, 20000), 20000);
  for (int stranger = 0; stranger < 5; ++stranger)
    EXPECT_FALSE(query(styled(60, 600), 0, 4)) << "stranger " << stranger;
  const std::vector<Anchor> excerpt = this->excerpt(0, 1000, 1600);
  auto d = query(excerpt, 1000, 3);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->songId, ids_[0]);
}

TEST_F(MatcherTest, AQueryPastItsVoteMemoryStillNamesItsSong) {
  // The hub's chance votes are far more than the query may keep, so the single ones are dropped along
  // the way.
  addHubOfFewCodes();
  const std::vector<Anchor> excerpt = this->excerpt(1, 3000, 3600, true);
  settings_.maxVoteEntries = 3000;
  IndexStore::Reader reader(*store_);
  QueryMatcher matcher(settings_.scaledFor(catalogue_.hours()));
  std::optional<MatchDecision> d;
  for (const Anchor& a : excerpt) {
    const auto codes = withSecondCodes(a, [&] { return fewCode(); });
    matcher.addAnchor(reader, catalogue_, 2, codes.data(), a.frame - 3000);
    if ((d = matcher.decision())) break;
  }
  ASSERT_TRUE(d);
  EXPECT_EQ(d->songId, ids_[1]);
  EXPECT_NEAR(d->offset, kAt3000, 2);
  // Its memory follows the votes it may keep (3,000 of 20 bytes, as many regions), not a fixed table
  // size; a query that is over gives it all back.
  EXPECT_LT(matcher.bytes(), 400'000u);
  matcher.release();
  EXPECT_LT(matcher.bytes(), 4'000u);
  EXPECT_FALSE(matcher.decision());
}

TEST_F(MatcherTest, MakingRoomKeepsEveryVoteOfTheLeadingSong) {
  // Against a query that never has to make room: the leading song's regions are kept each time, and
  // its windows, scored again from lists linked anew, must add up to the same after every anchor.
  addHubOfFewCodes();
  IndexStore::Reader reader(*store_);
  QueryMatcher unlimited(settings_.scaledFor(catalogue_.hours()));
  settings_.maxVoteEntries = 300;
  QueryMatcher limited(settings_.scaledFor(catalogue_.hours()));
  for (const Anchor& a : excerpt(1, 3000, 3600, true)) {
    const auto codes = withSecondCodes(a, [&] { return fewCode(); });
    unlimited.addAnchor(reader, catalogue_, 2, codes.data(), a.frame - 3000);
    limited.addAnchor(reader, catalogue_, 2, codes.data(), a.frame - 3000);
    auto expected = unlimited.leader(), got = limited.leader();
    ASSERT_TRUE(expected && got);
    if (expected->songId != ids_[1]) continue;
    ASSERT_EQ(got->songId, expected->songId) << "after " << limited.anchors();
    ASSERT_EQ(got->anchors, expected->anchors) << "after " << limited.anchors();
    // Lists linked anew sum their votes in another order: two windows of one score may swap.
    ASSERT_NEAR(got->offset, expected->offset, 2 * settings_.tolerance) << "after " << limited.anchors();
    ASSERT_NEAR(got->score, expected->score, expected->score * 1e-5f) << "after " << limited.anchors();
  }
  EXPECT_GT(unlimited.bytes(), 2 * limited.bytes());  // it did make room
}

TEST_F(MatcherTest, QueriesMatchedInTurnLeadAsEachMatchedAlone) {
  // A server matches its open queries in turn on one thread, and the thread lends each query its
  // working space for an anchor: nothing one query leaves there may reach another. Two queries, both
  // drawing the hub's chance votes into a small vote memory, fed anchor about anchor must lead after
  // every anchor exactly as each one fed alone.
  addHubOfFewCodes();
  settings_.maxVoteEntries = 3000;
  const MatchSettings settings = settings_.scaledFor(catalogue_.hours());
  struct Sent {
    int64_t frame;
    std::array<uint8_t, 8> codes;
  };
  std::vector<Sent> sent[2];
  for (size_t q = 0; q < 2; ++q)
    for (const Anchor& a : excerpt(q, 3000, 4200, true))
      sent[q].push_back({a.frame - 3000, withSecondCodes(a, [&] { return fewCode(); })});
  IndexStore::Reader reader(*store_);
  using Leaders = std::vector<std::optional<MatchDecision>>;
  Leaders alone[2], inTurn[2];
  for (size_t q = 0; q < 2; ++q) {
    QueryMatcher matcher(settings);
    for (const Sent& s : sent[q]) {
      matcher.addAnchor(reader, catalogue_, 2, s.codes.data(), s.frame);
      alone[q].push_back(matcher.leader());
    }
  }
  QueryMatcher matchers[2] = {QueryMatcher(settings), QueryMatcher(settings)};
  for (size_t i = 0; i < std::max(sent[0].size(), sent[1].size()); ++i)
    for (size_t q = 0; q < 2; ++q) {
      if (i >= sent[q].size()) continue;
      matchers[q].addAnchor(reader, catalogue_, 2, sent[q][i].codes.data(), sent[q][i].frame);
      inTurn[q].push_back(matchers[q].leader());
    }
  for (size_t q = 0; q < 2; ++q) {
    ASSERT_GT(alone[q].size(), 40u);
    for (size_t i = 0; i < alone[q].size(); ++i) {
      SCOPED_TRACE("query " + std::to_string(q) + " after anchor " + std::to_string(i + 1));
      ASSERT_EQ(inTurn[q][i].has_value(), alone[q][i].has_value());
      if (!alone[q][i]) continue;
      const MatchDecision &got = *inTurn[q][i], &expected = *alone[q][i];
      EXPECT_EQ(got.songId, expected.songId);
      EXPECT_EQ(got.score, expected.score);
      EXPECT_EQ(got.shared, expected.shared);
      EXPECT_EQ(got.runnerUp, expected.runnerUp);
      EXPECT_EQ(got.anchors, expected.anchors);
      EXPECT_EQ(got.offset, expected.offset);
    }
  }
}

TEST_F(MatcherTest, AHitThroughARareKeyOutweighsOneThroughACommonKey) {
  // One query anchor finds song A through a key only A holds and song B through a key that a crowd
  // song holds sixty times over: A's hit is the less likely by chance.
  const std::array<uint8_t, 4> q = {200, 201, 202, 203};
  const uint32_t a = addSong("/a", {{600, {q[0], q[1], q[2], 250}}}, 1000);
  const uint32_t b = addSong("/b", {{600, {251, q[1], q[2], q[3]}}}, 1000);
  std::vector<Anchor> crowd;
  for (uint32_t i = 0; i < 60; ++i) crowd.push_back({i * 50, {uint8_t(i), q[1], q[2], q[3]}});
  addSong("/crowd", crowd, 3000);
  IndexStore::Reader reader(*store_);
  QueryMatcher matcher(settings_.scaledFor(catalogue_.hours()));
  matcher.addAnchor(reader, catalogue_, 1, q.data(), 100);
  auto l = matcher.leader();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->songId, a) << "b is " << b;
  EXPECT_GT(l->score, l->runnerUp + 1.0f);
}

TEST_F(MatcherTest, ListsPastTheBudgetAreReadInTheLeadingSongs) {
  // Every other anchor of the excerpt is copied all over a crowd song, so its keys are longer than
  // the anchor's budget: read only where the leading song expects them, they bring the answer sooner.
  const std::vector<Anchor> excerpt = this->excerpt(1, 3000, 3600, true);
  std::vector<Anchor> crowd;
  std::uniform_int_distribution<uint32_t> anywhere(0, 19999);
  for (size_t i = 1; i < excerpt.size(); i += 2)
    for (int copy = 0; copy < 10; ++copy) crowd.push_back({anywhere(random_), excerpt[i].codes});
  addSong("/crowd", crowd, 20000);
  settings_.maxHitsPerAnchor = 8;
  size_t anchorsNeeded[2] = {SIZE_MAX, SIZE_MAX};
  for (bool ranges : {false, true}) {
    settings_.rangeLeaders = ranges ? 2 : 0;
    IndexStore::Reader reader(*store_);
    QueryMatcher matcher(settings_.scaledFor(catalogue_.hours()));
    std::mt19937 same(5);  // the same second codes for both runs
    std::uniform_int_distribution<int> code(0, 255);
    for (const Anchor& a : excerpt) {
      const auto codes = withSecondCodes(a, [&] { return code(same); });
      matcher.addAnchor(reader, catalogue_, 2, codes.data(), a.frame - 3000);
      if (auto d = matcher.decision()) {
        EXPECT_EQ(d->songId, ids_[1]) << "ranges " << ranges;
        EXPECT_NEAR(d->offset, kAt3000, 2) << "ranges " << ranges;
        anchorsNeeded[ranges] = matcher.anchors();
        break;
      }
    }
  }
  ASSERT_NE(anchorsNeeded[1], SIZE_MAX);
  EXPECT_LT(anchorsNeeded[1], anchorsNeeded[0]);
}

TEST_F(MatcherTest, AnotherSongsLongerListsReadInRangeGiveTheLeaderNoLead) {
  // A copy of song 1, and a crowd song that makes three of four anchors' keys longer than the budget.
  // With one leader read in range, one of the two gains votes the other had no chance to get: no
  // answer still, the two are the same recording.
  const uint32_t copy = addSong("/copy-of-song1", songs_[1], 8000);
  const std::vector<Anchor> excerpt = this->excerpt(1, 3000, 3600, true);
  std::vector<Anchor> crowd;
  std::uniform_int_distribution<uint32_t> anywhere(0, 19999);
  for (size_t i = 0; i < excerpt.size(); ++i)
    for (int copies = 0; copies < 10 && i % 4 != 0; ++copies) crowd.push_back({anywhere(random_), excerpt[i].codes});
  addSong("/crowd", crowd, 20000);
  settings_.maxHitsPerAnchor = 8;
  settings_.rangeLeaders = 1;
  IndexStore::Reader reader(*store_);
  QueryMatcher matcher(settings_.scaledFor(catalogue_.hours()));
  std::uniform_int_distribution<int> code(0, 255);
  for (const Anchor& a : excerpt) {
    const auto codes = withSecondCodes(a, [&] { return code(random_); });
    matcher.addAnchor(reader, catalogue_, 2, codes.data(), a.frame - 3000);
    auto d = matcher.decision();
    ASSERT_FALSE(d) << "named " << d->songId << " of " << ids_[1] << " and " << copy << " after " << matcher.anchors();
  }
  // The one read further leads by all the evidence: the lists read in range did add votes.
  auto l = matcher.leader();
  ASSERT_TRUE(l);
  EXPECT_GT(l->score, l->bar + settings_.margin);
  EXPECT_GT(l->score - l->runnerUp, settings_.lead);
  EXPECT_LT(l->runnerUp, l->score * settings_.maxRunnerUpShare);
}

TEST_F(MatcherTest, AnAnchorCountsOnceInAWindowWithItsStrongestVote) {
  // A song that holds each anchor of an excerpt twice, a place apart: every query anchor votes twice
  // in the same window, and many anchors share it. Each must count once.
  const uint32_t twice = addPassageTwice("/doubled");
  // Interleaved with another query on the same thread: what one leaves behind must not count in the other's windows.
  IndexStore::Reader reader(*store_);
  QueryMatcher matcher(settings_.scaledFor(catalogue_.hours())), other(settings_.scaledFor(catalogue_.hours()));
  const std::vector<Anchor> stranger = randomAnchors(random_, 200, 8000);
  size_t sent = 0;
  for (const Anchor& a : excerpt(1, 3000, 3400, true)) {
    matcher.addAnchor(reader, catalogue_, 1, a.codes.data(), a.frame - 3000);
    other.addAnchor(reader, catalogue_, 1, stranger[sent].codes.data(), stranger[sent].frame);
    ++sent;
  }
  auto l = matcher.leader();
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->songId == ids_[1] || l->songId == twice) << l->songId;
  EXPECT_EQ(l->anchors, static_cast<int>(sent));
  EXPECT_NEAR(l->offset, kAt3000, 2);
}

TEST_F(MatcherTest, AnOnsetFiledAtNeighbouringPhasesWeighsAsOnePlace) {
  // The hop phases file one onset of a song at neighbouring places: a song holding each anchor of a
  // passage twice, a place apart, is no hub, and its votes weigh as much as those of the song holding
  // it once. Among a thousand hours the song's own rate, not the index-wide one, sets them apart.
  const uint32_t doubled = addPassageTwice("/phases");
  IndexStore::Reader reader(*store_);
  QueryMatcher matcher(settings_.scaledFor(1000));
  for (const Anchor& a : excerpt(1, 3000, 3400, true)) matcher.addAnchor(reader, catalogue_, 1, a.codes.data(), a.frame - 3000);
  auto l = matcher.leader();
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->songId == ids_[1] || l->songId == doubled) << l->songId;
  EXPECT_NEAR(l->runnerUp, l->score, 1e-3f * l->score);
}

TEST_F(MatcherTest, OnsetsThatWanderByAFrameScoreBelowOnsetsInStep) {
  // Another recording of song 1's passage: the same codes, each onset up to a frame early or late (a
  // performance that does not keep the original's time). Its votes spread over three frames of
  // offset, the song's lie in one place: a window narrower than two frames holds at most two thirds
  // of the version's, where one a frame either side would hold them all and not tell the two apart.
  std::vector<Anchor> wandering;
  std::uniform_int_distribution<int> step(-1, 1);
  for (const Anchor& a : excerpt(1, 3000, 3600, true))
    wandering.push_back({static_cast<uint32_t>(static_cast<int>(a.frame) + step(random_)), a.codes});
  const uint32_t version = addSong("/version", wandering, 8000);
  IndexStore::Reader reader(*store_);
  QueryMatcher matcher(settings_.scaledFor(catalogue_.hours()));
  for (const Anchor& a : excerpt(1, 3000, 3400, true)) matcher.addAnchor(reader, catalogue_, 1, a.codes.data(), a.frame - 3000);
  auto l = matcher.leader();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->songId, ids_[1]) << "the version is " << version;
  EXPECT_LT(l->runnerUp, 0.8f * l->score);
}

TEST_F(MatcherTest, OnlyAnExcerptAgreeingThroughoutIsNamedBelowTheFullMargin) {
  // A song heard from its start agrees in nearly every anchor: it is named with less than the full
  // margin. The same passage heard after many anchors that matched nothing (a piece not indexed that
  // shares it with an indexed one) has many ways to pick its agreeing anchors: it needs all of it.
  struct Case {
    int strangersBefore;
    bool belowFullMargin;
  };
  const std::vector<Anchor> passage = excerpt(1, 3000, 3600, true);
  for (Case c : {Case{0, true}, Case{60, false}}) {
    IndexStore::Reader reader(*store_);
    QueryMatcher matcher(settings_.scaledFor(catalogue_.hours()));
    int64_t frame = settings_.warmupFrames;
    for (const Anchor& a : randomAnchors(random_, c.strangersBefore, 8000)) {
      matcher.addAnchor(reader, catalogue_, 1, a.codes.data(), frame);
      frame += 5;
    }
    std::optional<MatchDecision> d;
    for (const Anchor& a : passage) {
      matcher.addAnchor(reader, catalogue_, 1, a.codes.data(), frame + a.frame - 3000);
      if ((d = matcher.decision())) break;
    }
    ASSERT_TRUE(d) << c.strangersBefore << " strangers before";
    EXPECT_EQ(d->songId, ids_[1]);
    EXPECT_EQ(d->score < d->bar + settings_.margin, c.belowFullMargin)
        << c.strangersBefore << " strangers before: evidence " << d->score << ", bar " << d->bar << " (ways "
        << d->ways << ")";
  }
}

TEST_F(MatcherTest, ARecordingIndexedTwiceGetsNoAnswer) {
  // Two songs with the same anchors: whichever were named could be the wrong one.
  const uint32_t copy = addSong("/copy-of-song1", songs_[1], 8000);
  const std::vector<Anchor> excerpt = this->excerpt(1, 3000, 3600);
  auto d = query(excerpt, 3000, 4);
  EXPECT_FALSE(d) << "named " << (d ? d->songId : 0) << " of " << ids_[1] << " and " << copy;
}

TEST_F(MatcherTest, TwoCutsOfOnePieceGetNoAnswer) {
  // Another cut of song 1 holds most of the excerpt's passage, elsewhere in other material: an excerpt
  // of either could be taken for the other.
  std::vector<Anchor> cut = randomAnchors(random_, 300, 6000);
  std::bernoulli_distribution kept(0.7);
  for (const Anchor& a : songs_[1])
    if (a.frame >= 3000 && a.frame < 3600 && kept(random_)) cut.push_back({a.frame - 2000, a.codes});
  addSong("/other-cut", cut, 6000);
  const std::vector<Anchor> excerpt = this->excerpt(1, 3000, 3600, true);
  auto d = query(excerpt, 3000, 4);
  EXPECT_FALSE(d) << "named " << (d ? d->songId : 0);
}

TEST_F(MatcherTest, FindsExcerptsPlayedFasterOrSlower) {
  struct Case {
    double speed;
    int keep;
  };
  for (Case c : {Case{1.02, 4}, Case{0.98, 4}, Case{1.02, 3}, Case{0.985, 3}}) {
    const std::vector<Anchor> excerpt = this->excerpt(1, 3000, 3900);
    auto d = query(excerpt, 3000, c.keep, c.speed);
    ASSERT_TRUE(d) << c.speed << " x, " << c.keep << " segments";
    EXPECT_EQ(d->songId, ids_[1]);
    EXPECT_NEAR(d->rate, c.speed, 0.007) << c.speed;
    EXPECT_NEAR(d->offset, kAt3000, 2 * kPlacesPerFrame) << c.speed;
  }
}

}  // namespace
}  // namespace soniqa::service
