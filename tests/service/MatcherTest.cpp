// The matcher on a small index of made-up anchors: two songs of random codes, queries that share
// two, three or four segments with one of them at a fixed time offset, and queries of nothing indexed.
#include "service/Matcher.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <random>

namespace soniqa::service {
namespace {

struct Anchor {
  uint32_t frame;
  std::array<uint8_t, 4> codes;
};

std::vector<Anchor> randomAnchors(std::mt19937& random, int count, uint32_t frames) {
  std::uniform_int_distribution<int> code(0, 255);
  std::uniform_int_distribution<uint32_t> frame(0, frames - 1);
  std::vector<Anchor> out;
  for (int i = 0; i < count; ++i)
    out.push_back({frame(random), {uint8_t(code(random)), uint8_t(code(random)), uint8_t(code(random)), uint8_t(code(random))}});
  return out;
}

class MatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<LmdbIndexStore>(dir_.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
    for (int s = 0; s < 2; ++s) {
      songs_.push_back(randomAnchors(random_, 400, 8000));
      std::vector<Posting> postings;
      for (const Anchor& a : songs_.back()) appendReferencePostings(a.codes.data(), a.frame, postings);
      SongRecord record;
      record.path = "/song" + std::to_string(s);
      record.frameCount = 8000;
      ids_.push_back(store_->addSong(record, postings));
    }
    catalogue_ = SongCatalogue(store_->songs());
  }

  // Sends query anchors (m = 2: the true code first or second, a random one beside it).
  std::optional<MatchDecision> query(const std::vector<Anchor>& anchors, int shift, int keepSegments) {
    IndexStore::Reader reader(*store_);
    QueryMatcher matcher(settings_);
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
      matcher.addAnchor(reader, catalogue_, 2, codes, static_cast<int64_t>(a.frame) - shift);
      if (auto d = matcher.decision()) return d;
    }
    return std::nullopt;
  }

  testenv::TempDir dir_;
  std::mt19937 random_{3};
  std::unique_ptr<IndexStore> store_;
  std::vector<std::vector<Anchor>> songs_;
  std::vector<uint32_t> ids_;
  SongCatalogue catalogue_;
  MatchSettings settings_;
};

TEST_F(MatcherTest, NamesTheSongAndItsOffsetWhenSegmentsAgree) {
  for (int keep : {4, 3}) {
    std::vector<Anchor> excerpt;
    for (const Anchor& a : songs_[1])
      if (a.frame >= 3000 && a.frame < 3600) excerpt.push_back(a);
    auto d = query(excerpt, 3000, keep);
    ASSERT_TRUE(d) << keep << " segments";
    EXPECT_EQ(d->songId, ids_[1]);
    EXPECT_NEAR(d->offset, 3000, 1);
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

TEST_F(MatcherTest, StopListedKeysCastNoVotes) {
  // A third song whose every anchor has the same codes (a quiet passage): its keys are over the limit.
  std::vector<Posting> postings;
  const uint8_t quiet[4] = {1, 1, 1, 1};
  for (uint32_t f = 0; f < 3000; f += 2) appendReferencePostings(quiet, f, postings);
  SongRecord record;
  record.path = "/quiet";
  record.frameCount = 3000;
  store_->addSong(record, postings);
  catalogue_ = SongCatalogue(store_->songs());
  settings_.stopListLimit = 1000;
  std::vector<Anchor> quietQuery;
  for (uint32_t f = 0; f < 400; f += 4) quietQuery.push_back({f, {1, 1, 1, 1}});
  EXPECT_FALSE(query(quietQuery, 0, 4));
  settings_.stopListLimit = 100000;
  EXPECT_TRUE(query(quietQuery, 0, 4));  // the same query without the stop list would name it
}

}  // namespace
}  // namespace soniqa::service
