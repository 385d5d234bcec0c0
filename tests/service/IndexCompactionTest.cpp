// Compacting the live index in place: the compacted copy replaces the index while readers go on
// reading, another store that has the index open keeps it from being swapped, a crash at any moment
// leaves a whole index, and a run of additions ends with a compaction only once they have spread it.
#include "service/IndexStore.h"
#include "service/Indexer.h"

#include "SyntheticSongs.h"
#include "ChildTest.h"
#include "TempDir.h"

#include <lmdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>


namespace soniqa::service {
namespace {

using Expected = std::map<uint32_t, std::vector<uint32_t>>;

constexpr uint32_t kFrames = 1000;

// Songs of postings spread over many keys, as real codes are (most keys hold one or two), added in
// batches of five; their global frames are added to expected.
void addRandomSongs(LmdbIndexStore& store, int count, Expected& expected, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> key(1, 60000), frame(0, kFrames - 1);
  std::vector<NewSong> batch;
  std::vector<std::vector<Posting>> postingsOfBatch;
  auto commit = [&] {
    const std::vector<uint32_t> ids = store.addSongs(std::exchange(batch, {}));
    for (size_t i = 0; i < ids.size(); ++i) {
      ASSERT_NE(ids[i], 0u);
      for (const Posting& p : postingsOfBatch[i]) expected[p.key].push_back((ids[i] - 1) * (kFrames + 1) + p.place);
    }
    postingsOfBatch.clear();
  };
  const size_t first = store.songCount();
  for (int s = 0; s < count; ++s) {
    std::vector<Posting> postings;
    for (int p = 0; p < 600; ++p) postings.push_back({key(random), frame(random)});
    NewSong song;
    song.song.path = "/song" + std::to_string(first + s);
    song.song.title = "Title " + std::to_string(first + s);
    song.song.placeCount = kFrames;
    song.postings = postings;
    postingsOfBatch.push_back(std::move(postings));
    batch.push_back(std::move(song));
    if (batch.size() == 5) commit();
  }
  if (!batch.empty()) commit();
  for (auto& [k, frames] : expected) {
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  }
}

void expectPostings(IndexStore::Reader& reader, const Expected& expected) {
  for (const auto& [key, frames] : expected) {
    PostingList list = reader.postings(key);
    ASSERT_EQ(std::vector<uint32_t>(list.frames, list.frames + list.count), frames) << "key " << key;
  }
}

// Each test's index folder and the postings it should hold.
class IndexCompactionInPlace : public ::testing::Test {
 protected:
  testenv::TempDir dir;
  const std::string folder = dir.str() + "/index";
  Expected expected;
};

TEST_F(IndexCompactionInPlace, ReplacesTheIndexUnderOpenReadersAndKeepsEverything) {
  LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
  addRandomSongs(store, 60, expected, 3);
  const uint32_t someKey = expected.begin()->first;

  IndexStore::Reader reader(store);
  PostingList before = reader.postings(someKey);
  const std::vector<uint32_t> viewBefore(before.frames, before.frames + before.count);
  // Another reader reads all along, on its own thread, through three swaps.
  std::atomic<bool> stop{false};
  std::atomic<int> readsWrong{0}, reads{0};
  std::thread busy([&] {
    IndexStore::Reader own(store);
    const std::vector<uint32_t>& want = expected.at(someKey);
    while (!stop) {
      own.refresh();
      PostingList list = own.postings(someKey);
      if (std::vector<uint32_t>(list.frames, list.frames + list.count) != want) ++readsWrong;
      ++reads;
    }
  });
  const uint64_t sizeBefore = store.sizeOnDisk();
  uint64_t generation = store.generation();
  for (int swap = 0; swap < 3; ++swap) {
    ASSERT_TRUE(store.compact()) << "swap " << swap;
    EXPECT_GT(store.generation(), generation) << "the generation never goes back";
    generation = store.generation();
  }
  while (reads < 10) std::this_thread::yield();
  stop = true;
  busy.join();
  EXPECT_EQ(readsWrong, 0);
  EXPECT_LT(store.sizeOnDisk(), sizeBefore * 7 / 10) << "free pages left out and pages refilled";
  EXPECT_FALSE(std::filesystem::exists(dir / "index" / "compacting"));

  // The view read before the swap is intact; the reader goes on, on the copy, with and without refresh.
  EXPECT_EQ(std::vector<uint32_t>(before.frames, before.frames + before.count), viewBefore);
  expectPostings(reader, expected);
  reader.refresh();
  expectPostings(reader, expected);
  ASSERT_EQ(store.songCount(), 60u);
  EXPECT_EQ(store.songs().back().title, "Title 59");
  EXPECT_TRUE(store.hasPath("/song0"));

  // Songs added afterwards take the next ids and frames, and readers see them.
  addRandomSongs(store, 7, expected, 4);
  EXPECT_EQ(store.songs().back().id, 67u);
  EXPECT_EQ(store.songs().back().firstPlace, 66u * (kFrames + 1));
  reader.refresh();
  expectPostings(reader, expected);
}

TEST_F(IndexCompactionInPlace, IsLeftUndoneWhileAnotherStoreHasTheIndexOpen) {
  LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
  addRandomSongs(store, 20, expected, 5);
  const uint64_t size = store.sizeOnDisk();
  {
    LmdbIndexStore other(folder, LmdbIndexStore::Mode::ReadOnly);
    EXPECT_FALSE(store.compact());
    EXPECT_FALSE(store.tidy());
    EXPECT_EQ(store.sizeOnDisk(), size);
    EXPECT_FALSE(std::filesystem::exists(dir / "index" / "compacting"));
    IndexStore::Reader reader(other);
    expectPostings(reader, expected);
  }
  EXPECT_TRUE(store.compact());
  LmdbIndexStore readOnly(folder, LmdbIndexStore::Mode::ReadOnly);
  EXPECT_THROW(readOnly.compact(), IndexError);
}

TEST_F(IndexCompactionInPlace, TidyingCompactsOnlyOnceAdditionsHaveSpreadTheIndex) {
  LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
  EXPECT_FALSE(store.tidy()) << "nothing to compact in an empty index";
  addRandomSongs(store, 40, expected, 6);
  EXPECT_TRUE(store.tidy()) << "never compacted";
  const uint64_t compacted = store.sizeOnDisk();
  EXPECT_FALSE(store.tidy()) << "just compacted";
  // A song of few postings splits a page or two: the index has not grown much beyond its postings.
  SongRecord sparse;
  sparse.path = "/sparse";
  sparse.placeCount = kFrames;
  const std::vector<Posting> few = {{0, 1}, {30000, 2}, {60001, 3}};
  const uint32_t id = store.addSong(sparse, few);
  for (const Posting& p : few) expected[p.key].push_back((id - 1) * (kFrames + 1) + p.place);
  EXPECT_FALSE(store.tidy());
  // Forty more double the postings, and the splits half fill most pages.
  addRandomSongs(store, 40, expected, 8);
  EXPECT_GT(store.sizeOnDisk(), compacted * 2 * 13 / 10);
  EXPECT_TRUE(store.tidy());
  EXPECT_LT(store.sizeOnDisk(), compacted * 2 * 11 / 10);
  IndexStore::Reader reader(store);
  expectPostings(reader, expected);
}

// The child's part of the next test: compacts the index again and again, with a song added between
// two compactions, and says in a file once the first compaction is done. Disabled, so that only the
// next test runs it (in a process of its own).
TEST(IndexCompactionChild, DISABLED_CompactsUntilKilled) {
  const char* task = std::getenv("SONIQA_TEST_INTERRUPTED_COMPACTION");
  ASSERT_NE(task, nullptr) << "run by AKillAtAnyMomentLeavesAWholeIndex only";
  const std::string folder = task;
  LmdbIndexStore store(folder + "/index", LmdbIndexStore::Mode::ReadWrite);
  for (int round = 0;; ++round) {
    ASSERT_TRUE(store.compact());
    if (round == 0) std::ofstream(folder + "/compacted-once") << "1";
    SongRecord song;
    song.path = "/extra" + std::to_string(store.songCount());
    song.placeCount = 10;
    store.addSong(song, {{0, 0}});  // a key the other songs leave alone
  }
}

TEST_F(IndexCompactionInPlace, AKillAtAnyMomentLeavesAWholeIndex) {
  {
    LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
    addRandomSongs(store, 60, expected, 9);
  }
  // Killed at moments spread over the compactions that follow the first.
  for (int delayMs : {0, 3, 11, 29}) {
    std::filesystem::remove(dir / "compacted-once");
    testenv::ChildTest child("IndexCompactionChild.DISABLED_CompactsUntilKilled",
                             "SONIQA_TEST_INTERRUPTED_COMPACTION=" + dir.str());
    ASSERT_TRUE(child.started());
    const bool running = child.runsUntil(dir / "compacted-once");
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ASSERT_TRUE(running && child.killAndWait()) << "the child ended by itself";

    LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
    EXPECT_GE(store.songCount(), 60u);
    EXPECT_EQ(store.songs().size(), store.songCount());
    IndexStore::Reader reader(store);
    expectPostings(reader, expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "index" / "compacting")) << "an interrupted copy is dropped";
  }
}

// The child's part of the next test: a tool that has the index open with LMDB alone (no store), says
// so in a file, and stays until it is killed.
TEST(IndexCompactionChild, DISABLED_HoldsTheIndexOpenLikeATool) {
  const char* task = std::getenv("SONIQA_TEST_TOOL_HOLDS_INDEX");
  ASSERT_NE(task, nullptr) << "run by AToolsOpenLockFileDoesNotMisleadTheCopy only";
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 8);
  ASSERT_EQ(mdb_env_open(env, (std::string(task) + "/index").c_str(), MDB_RDONLY, 0644), 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), 0);
  mdb_txn_reset(txn);
  std::ofstream(std::string(task) + "/open") << "1";
  for (;;) pause();
}

TEST_F(IndexCompactionInPlace, AToolsOpenLockFileDoesNotMisleadTheCopy) {
  LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
  for (int i = 0; i < 9; ++i) addRandomSongs(store, 5, expected, 20 + i);
  testenv::ChildTest child("IndexCompactionChild.DISABLED_HoldsTheIndexOpenLikeATool",
                           "SONIQA_TEST_TOOL_HOLDS_INDEX=" + dir.str());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.runsUntil(dir / "open")) << "the child ended by itself";

  // An odd number: read by the copy, it would pick the copy's earlier meta page, the one without the
  // mark of its compaction.
  if (store.generation() % 2 == 0) addRandomSongs(store, 1, expected, 30);
  ASSERT_TRUE(store.compact());
  EXPECT_FALSE(store.tidy()) << "the copy knows it is compacted";
  addRandomSongs(store, 5, expected, 40);
  {
    IndexStore::Reader reader(store);
    expectPostings(reader, expected);
  }
  EXPECT_GE(store.songCount(), 50u);
}

}  // namespace
}  // namespace soniqa::service
