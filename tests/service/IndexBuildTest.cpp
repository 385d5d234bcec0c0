// Building a large index: songs added in batches with one commit each, a build killed midway, and the
// compacted copy written with full pages.
#include "service/IndexStore.h"
#include "identifier/fingerprint/Fingerprint.h"
#include "service/Indexer.h"

#include "SyntheticSongs.h"
#include "ChildTest.h"
#include "TempDir.h"

#include <lmdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

SongRecord song(const std::string& path, uint32_t frames) {
  SongRecord s;
  s.path = path;
  s.placeCount = frames;
  s.title = "Title of " + path;
  return s;
}

NewSong newSong(const std::string& path, uint32_t frames, std::vector<Posting> postings) {
  return {song(path, frames), std::move(postings)};
}

std::vector<uint32_t> postingsOf(IndexStore& store, uint32_t key) {
  IndexStore::Reader reader(store);
  PostingList list = reader.postings(key);
  return {list.frames, list.frames + list.count};
}

TEST(IndexBatch, SongsOfABatchGoInTogetherAndRepeatedOrUnusablePathsAreLeftOut) {
  testenv::TempDir dir;
  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  store.addSong(song("/a.ogg", 100), {{5, 1}});
  const uint64_t before = store.generation();

  std::vector<NewSong> batch;
  batch.push_back(newSong("/b.ogg", 50, {{5, 3}, {6, 0}, {5, 3}}));
  batch.push_back(newSong("/a.ogg", 10, {{5, 2}}));  // already indexed
  batch.push_back(newSong("", 10, {{5, 2}}));        // no path
  batch.push_back(newSong("/c.ogg", 20, {{6, 19}, {5, 0}, {6, 25}}));  // 25 lies past the song's end
  batch.push_back(newSong("/b.ogg", 50, {{7, 1}}));  // twice in the batch
  EXPECT_EQ(store.addSongs(std::move(batch)), (std::vector<uint32_t>{2, 0, 0, 3, 0}));
  EXPECT_GT(store.generation(), before);

  const auto songs = store.songs();
  ASSERT_EQ(songs.size(), 3u);
  EXPECT_EQ(songs[1].path, "/b.ogg");
  EXPECT_EQ(songs[1].firstPlace, 101u);
  EXPECT_EQ(songs[2].path, "/c.ogg");
  EXPECT_EQ(songs[2].firstPlace, 152u);
  // The lists of all songs merged, in frame order, each posting once; a frame past the end is the end.
  EXPECT_EQ(postingsOf(store, 5), (std::vector<uint32_t>{1, 104, 152}));
  EXPECT_EQ(postingsOf(store, 6), (std::vector<uint32_t>{101, 171, 172}));
  EXPECT_TRUE(postingsOf(store, 7).empty());

  // The next song, alone or in a batch, takes the next frames.
  EXPECT_EQ(store.addSong(song("/d.ogg", 5), {{7, 0}}), 4u);
  EXPECT_EQ(postingsOf(store, 7), (std::vector<uint32_t>{173}));
  EXPECT_TRUE(store.addSongs({}).empty());
}

TEST(IndexBatch, ABatchThatCannotGoInLeavesNothingBehind) {
  testenv::TempDir dir;
  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  std::vector<NewSong> batch;
  batch.push_back(newSong("/fits.ogg", 100, {{5, 1}}));
  batch.push_back(newSong("/too-long.ogg", UINT32_MAX - 50, {{5, 2}}));  // the frame space is full
  EXPECT_THROW(store.addSongs(std::move(batch)), IndexError);
  EXPECT_EQ(store.songCount(), 0u);
  EXPECT_FALSE(store.hasPath("/fits.ogg"));
  EXPECT_TRUE(postingsOf(store, 5).empty());
  EXPECT_EQ(store.addSong(song("/fits.ogg", 100), {{5, 1}}), 1u);
}

// Postings spread over many keys as real codes are: most keys hold one or two.
std::map<uint32_t, std::vector<uint32_t>> fillWithRandomSongs(LmdbIndexStore& store, int songs) {
  std::mt19937 random(3);
  std::uniform_int_distribution<uint32_t> key(1, 60000), frame(0, 999);
  std::map<uint32_t, std::vector<uint32_t>> expected;
  for (int s = 0; s < songs; ++s) {
    std::vector<Posting> postings;
    for (int p = 0; p < 600; ++p) postings.push_back({key(random), frame(random)});
    const uint32_t id = store.addSong(song("/song" + std::to_string(s), 1000), postings);
    const uint32_t first = (id - 1) * 1001;
    for (const Posting& p : postings) expected[p.key].push_back(first + p.place);
  }
  for (auto& [k, frames] : expected) {
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  }
  return expected;
}

TEST(IndexCompaction, TheCopyHoldsTheSameInFullPagesAndTakesMoreSongs) {
  testenv::TempDir dir;
  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  const auto expected = fillWithRandomSongs(store, 60);

  // LMDB's own compacting copy leaves out free pages but keeps each page as filled as it was.
  {
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    mdb_env_set_maxdbs(env, 8);
    ASSERT_EQ(mdb_env_open(env, (dir.str() + "/index").c_str(), MDB_RDONLY, 0644), 0);
    std::filesystem::create_directories(dir / "plain");
    ASSERT_EQ(mdb_env_copy2(env, (dir.str() + "/plain").c_str(), MDB_CP_COMPACT), 0);
    mdb_env_close(env);
  }
  store.compactInto(dir.str() + "/compact");
  EXPECT_THROW(store.compactInto(dir.str() + "/compact"), IndexError) << "an index is never written over";
  const auto plainSize = std::filesystem::file_size(dir / "plain" / "data.mdb");
  {
    LmdbIndexStore copy(dir.str() + "/compact", LmdbIndexStore::Mode::ReadOnly);
    EXPECT_LT(copy.sizeOnDisk(), plainSize * 8 / 10) << "pages refilled";
    IndexStore::Reader reader(copy);
    for (const auto& [key, frames] : expected) {
      PostingList list = reader.postings(key);
      ASSERT_EQ(std::vector<uint32_t>(list.frames, list.frames + list.count), frames) << key;
    }
    const auto songs = copy.songs();
    ASSERT_EQ(songs.size(), 60u);
    EXPECT_EQ(songs.back().path, "/song59");
    EXPECT_EQ(songs.back().firstPlace, 59u * 1001);
    EXPECT_EQ(songs.back().title, "Title of /song59");
  }
  // Opened for writing, the copy keeps its key-scheme mark and counters: its songs stay and the
  // next one follows them.
  LmdbIndexStore copy(dir.str() + "/compact", LmdbIndexStore::Mode::ReadWrite);
  EXPECT_TRUE(copy.hasPath("/song0"));
  EXPECT_EQ(copy.addSong(song("/next", 10), {{1, 0}}), 61u);
  EXPECT_EQ(postingsOf(copy, 1).back(), 60u * 1001);
}

// The child's part of the next test: builds the index of the folder in small batches and, once the
// second batch is in, says so in a file and goes on until it is killed. Disabled, so that only the
// next test runs it (in a process of its own).
TEST(IndexBuildChild, DISABLED_BuildsUntilKilled) {
  const char* task = std::getenv("SONIQA_TEST_INTERRUPTED_BUILD");
  ASSERT_NE(task, nullptr) << "run by ABuildKilledMidwayLeavesAUsableIndexThatTheNextRunCompletes only";
  const std::string folder = task;
  LmdbIndexStore store(folder + "/index", LmdbIndexStore::Mode::ReadWrite);
  IndexBatching batching;
  batching.songs = 2;
  int added = 0;
  indexPaths(store, {folder + "/music"}, defaultHopPhases(), [&](const std::string& line) {
    if (line.rfind("added ", 0) == 0 && ++added == 3) std::ofstream(folder + "/midway") << "3";
  }, batching);
  // Ran to the end before the kill: wait for it, so that the test sees a build it stopped.
  for (;;) pause();
}

TEST(IndexBuild, ABuildKilledMidwayLeavesAUsableIndexThatTheNextRunCompletes) {
  testenv::TempDir dir;
  constexpr int kSongs = 9;
  std::vector<std::vector<float>> samples;
  std::filesystem::create_directories(dir / "music");
  for (int i = 0; i < kSongs; ++i) {
    const std::string path = (dir / "music" / ("song" + std::to_string(i) + ".wav")).string();
    testsongs::writeWave(path, testsongs::makeSong(40 + i, 10));
    // The samples as the indexer reads them back from the file.
    std::string error;
    samples.emplace_back();
    ASSERT_EQ(decodeAudioFile(path, samples.back(), error), 0) << error;
  }
  testenv::ChildTest child("IndexBuildChild.DISABLED_BuildsUntilKilled", "SONIQA_TEST_INTERRUPTED_BUILD=" + dir.str());
  ASSERT_TRUE(child.started());
  // Killed as soon as the second batch is in, while it makes the third.
  const bool running = child.runsUntil(dir / "midway");
  child.killAndWait();
  ASSERT_TRUE(running) << "the child ended by itself";
  ASSERT_TRUE(std::filesystem::exists(dir / "midway"));

  const std::string music = std::filesystem::absolute(dir / "music").lexically_normal().string();
  auto checkSongs = [&](LmdbIndexStore& store) {
    IndexStore::Reader reader(store);
    for (const SongRecord& s : store.songs()) {
      const int i = std::stoi(s.path.substr(music.size() + 5));
      EXPECT_EQ(s.placeCount, placesOf(samples[i].size()));
      // Every posting of the song is there, at its own places.
      for (const Posting& p : referencePostings(samples[i], defaultHopPhases())) {
        PostingList list = reader.postings(p.key);
        const uint32_t global = s.firstPlace + std::min(p.place, s.placeCount);
        ASSERT_TRUE(std::binary_search(list.frames, list.frames + list.count, global)) << s.path;
      }
    }
  };
  size_t kept = 0;
  {
    LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadOnly);
    kept = store.songCount();
    EXPECT_GE(kept, 4u) << "the batches committed before the kill stay";
    EXPECT_LT(kept, size_t(kSongs));
    EXPECT_EQ(store.songs().size(), kept);
    checkSongs(store);
  }
  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  IndexReport report = indexPaths(store, {(dir / "music").string()}, defaultHopPhases(), {});
  EXPECT_EQ(report.skipped, int(kept));
  EXPECT_EQ(report.added, kSongs - int(kept));
  EXPECT_EQ(report.failed, 0);
  ASSERT_EQ(store.songCount(), size_t(kSongs));
  checkSongs(store);
}

}  // namespace
}  // namespace soniqa::service
