// The matcher's hash map against std::map as the reference: after entries are added and a share of
// them removed in place, every kept key is found with its value and no removed one is.
#include "service/FlatMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace soniqa::service {
namespace {

struct RemovalCase {
  const char* name;
  size_t keys;
  uint64_t keySpread;  // keys drawn from [0, keySpread): a narrow spread packs long clusters
  int dropOneIn;       // every n-th value is dropped
};

TEST(FlatMapTest, RemovingInPlaceKeepsEveryOtherEntryFindable) {
  const RemovalCase cases[] = {
      {"a few, scattered", 50, uint64_t{1} << 40, 2},
      {"many, scattered", 5000, uint64_t{1} << 40, 2},
      {"many neighbours (clusters)", 5000, 8000, 3},
      {"nearly all dropped", 3000, 4000, 1000},
      {"nearly all kept", 3000, 1u << 20, 1},
      {"slots past two megabytes (large pages)", 100000, uint64_t{1} << 40, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(7);
    FlatMap<uint32_t> map;
    std::map<uint64_t, uint32_t> reference;
    for (uint32_t round = 0; round < 3; ++round) {
      while (reference.size() < c.keys) {
        const uint64_t key = random() % c.keySpread;
        bool added = false;
        uint32_t& value = map.findOrAdd(key, added);
        EXPECT_EQ(added, !reference.contains(key));
        if (added) value = static_cast<uint32_t>(random());
        reference[key] = value;
      }
      const int dropOneIn = c.dropOneIn;
      auto dropped = [dropOneIn](uint32_t value) { return dropOneIn == 1 ? value % 1000 == 0 : value % dropOneIn != 0; };
      map.eraseIf([&](const auto& slot) { return dropped(slot.second); });
      std::erase_if(reference, [&](const auto& entry) { return dropped(entry.second); });
      ASSERT_EQ(map.size(), reference.size());
      for (const auto& [key, value] : reference) {
        auto* found = map.find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->second, value);
      }
      size_t visited = 0;
      map.forEach([&](uint64_t key, uint32_t value) {
        ++visited;
        EXPECT_EQ(reference.at(key), value);
      });
      EXPECT_EQ(visited, reference.size());
    }
  }
}

// The matcher keeps slots found while it files an anchor's votes and uses them later when the version
// has not changed: growing and removing must change it whenever an entry may have moved.
TEST(FlatMapTest, SlotsFoundStayPutWhileTheVersionHolds) {
  std::mt19937_64 random(11);
  FlatMap<uint32_t> map(16);
  std::map<uint64_t, FlatMap<uint32_t>::Slot*> found;
  for (int step = 0; step < 400; ++step) {
    const uint64_t before = map.version();
    if (step % 50 == 49) {
      map.eraseIf([](const auto& slot) { return slot.second % 3 == 0; });
      std::erase_if(found, [](const auto& entry) { return entry.first % 3 == 0; });  // values are their keys
    } else {
      bool added = false;
      const uint64_t key = random() % 100000;
      map.findOrAdd(key, added) = static_cast<uint32_t>(key);
    }
    if (map.version() == before) {
      for (const auto& [key, slot] : found) {
        ASSERT_EQ(slot->first, key) << "step " << step;
        ASSERT_EQ(slot->second, static_cast<uint32_t>(key));
      }
    }
    found.clear();
    map.forEach([&](uint64_t key, uint32_t&) { found[key] = map.find(key); });
  }
  EXPECT_GT(map.version(), 4u);  // it grew and removed entries along the way
}

TEST(FlatMapTest, AMapGivenASmallFirstCapacityStaysSmallWhileItHoldsFew) {
  FlatMap<uint64_t> map(64);
  for (uint64_t key = 1; key <= 40; ++key) map[key * 7919] = key;
  EXPECT_LE(map.bytes(), 64 * sizeof(FlatMap<uint64_t>::Slot));
  for (uint64_t key = 1; key <= 40; ++key) EXPECT_EQ(map.find(key * 7919)->second, key);
}

}  // namespace
}  // namespace soniqa::service
