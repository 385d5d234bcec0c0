#include "service/IndexStore.h"
#include "service/Indexer.h"
#include "service/Matcher.h"

#include "SyntheticSongs.h"
#include "TempDir.h"

#include <lmdb.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

namespace soniqa::service {
namespace {

SongRecord song(const std::string& path, uint32_t frames, const std::string& title = "T") {
  SongRecord s;
  s.path = path;
  s.placeCount = frames;
  s.title = title;
  s.artist = "Artist of " + title;
  s.album = "Album";
  return s;
}

std::vector<uint32_t> postingsOf(IndexStore& store, uint32_t key) {
  IndexStore::Reader reader(store);
  PostingList list = reader.postings(key);
  return {list.frames, list.frames + list.count};
}

// Changes the index folder with LMDB alone, in one transaction, the way an older version (or another
// tool) would have left it.
void editWithLmdb(const std::string& folder, const std::function<void(MDB_txn*)>& edit) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 8);
  ASSERT_EQ(mdb_env_open(env, folder.c_str(), 0, 0644), 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  edit(txn);
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
}

TEST(IndexStore, SongsTakeConsecutivePlacesInTheFrameSpace) {
  testenv::TempDir dir;
  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  const uint64_t before = store.generation();
  uint32_t first = store.addSong(song("/a.ogg", 1000, "Ä title"), {{7, 10}, {7, 10}, {7, 3}, {9, 999}});
  uint32_t second = store.addSong(song("/b.ogg", 500), {{7, 0}});
  EXPECT_GT(store.generation(), before);

  auto songs = store.songs();
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0].id, first);
  EXPECT_EQ(songs[0].firstPlace, 0u);
  EXPECT_EQ(songs[0].title, "Ä title");
  EXPECT_EQ(songs[0].artist, "Artist of Ä title");
  EXPECT_EQ(songs[1].id, second);
  EXPECT_EQ(songs[1].firstPlace, 1001u);  // one spare frame between songs
  // Sorted, and the posting two phases agreed on is kept once.
  EXPECT_EQ(postingsOf(store, 7), (std::vector<uint32_t>{3, 10, 1001}));
  EXPECT_EQ(postingsOf(store, 9), (std::vector<uint32_t>{999}));
  EXPECT_TRUE(postingsOf(store, 8).empty());

  EXPECT_TRUE(store.hasPath("/a.ogg"));
  EXPECT_THROW(store.addSong(song("/a.ogg", 10), {}), IndexError);
  EXPECT_THROW(store.addSong(song("", 10), {}), IndexError);
  EXPECT_EQ(store.songs().size(), 2u);  // the refused songs left nothing behind
}

TEST(IndexStore, LongPostingListsReadWhole) {
  testenv::TempDir dir;
  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  std::vector<Posting> many;
  for (uint32_t f = 0; f < 5000; ++f) many.push_back({42, f});  // spans many pages
  store.addSong(song("/long.ogg", 6000), many);
  auto got = postingsOf(store, 42);
  ASSERT_EQ(got.size(), 5000u);
  for (uint32_t f = 0; f < 5000; ++f) ASSERT_EQ(got[f], f);
  IndexStore::Reader reader(store);
  EXPECT_EQ(reader.postingCount(42), 5000u);
  EXPECT_EQ(reader.postingCount(43), 0u);

  // Counted first, as the matcher does, then read with a short key, an absent one and one not counted:
  // each list whole, whether it fits in a page or not.
  store.addSong(song("/short.ogg", 100), {{7, 3}, {8, 4}});
  auto batch = store.openReader();
  const std::vector<uint32_t> counted = {7, 42, 43};
  std::vector<size_t> counts(counted.size());
  batch->counts(counted, counts);
  EXPECT_EQ(counts, (std::vector<size_t>{1, 5000, 0}));
  const std::vector<uint32_t> keys = {43, 42, 8, 7};
  std::vector<PostingList> lists(keys.size());
  batch->postings(keys, lists);
  EXPECT_EQ(lists[0].count, 0u);
  ASSERT_EQ(lists[1].count, 5000u);
  for (uint32_t f = 0; f < 5000; ++f) ASSERT_EQ(lists[1].frames[f], f);
  ASSERT_EQ(lists[2].count, 1u);
  EXPECT_EQ(lists[2].frames[0], 6001u + 4);
  ASSERT_EQ(lists[3].count, 1u);
  EXPECT_EQ(lists[3].frames[0], 6001u + 3);
}

// Reads whole lists only: the base class's way of reading a range.
class WholeListReader final : public PostingReader {
 public:
  explicit WholeListReader(PostingReader& inner) : inner_(inner) {}
  void refresh() override { inner_.refresh(); }
  void counts(std::span<const uint32_t> keys, std::span<size_t> out) override { inner_.counts(keys, out); }
  void postings(std::span<const uint32_t> keys, std::span<PostingList> out) override { inner_.postings(keys, out); }

 private:
  PostingReader& inner_;
};

TEST(IndexStore, RangesOfALongListAreReadFromTheirFirstFrame) {
  testenv::TempDir dir;
  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  std::vector<Posting> many;
  for (uint32_t f = 0; f < 9000; f += 3) many.push_back({42, f});  // spans many pages
  many.push_back({41, 5000});
  many.push_back({43, 5000});  // the neighbouring keys stay out of the range
  store.addSong(song("/long.ogg", 9000), many);
  struct Case {
    uint32_t key, low, high;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {42, 4998, 5004, {4998, 5001, 5004}},  // both ends included
      {42, 4999, 5000, {}},                  // between two postings
      {42, 0, 0, {0}},
      {42, 8997, 20000, {8997}},  // the list's last
      {42, 9000, 20000, {}},      // past the list
      {44, 0, 20000, {}},         // no such key
  };
  IndexStore::Reader reader(store);
  WholeListReader whole(reader.batch());
  for (const Case& c : cases) {
    std::vector<uint32_t> seek, read;
    reader.batch().postingsWithin(c.key, c.low, c.high, seek);
    whole.postingsWithin(c.key, c.low, c.high, read);
    EXPECT_EQ(seek, c.expected) << c.key << " " << c.low << ".." << c.high;
    EXPECT_EQ(read, c.expected) << c.key << " " << c.low << ".." << c.high;
  }
}

TEST(IndexStore, ReadOnlyOpeningNeedsAnExistingIndex) {
  testenv::TempDir dir;
  EXPECT_THROW(LmdbIndexStore(dir.str() + "/missing", LmdbIndexStore::Mode::ReadOnly), IndexError);
  {
    LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
    store.addSong(song("/a.ogg", 10), {{1, 2}});
  }
  LmdbIndexStore reader(dir.str() + "/index", LmdbIndexStore::Mode::ReadOnly);
  EXPECT_EQ(reader.songs().size(), 1u);
  EXPECT_THROW(reader.addSong(song("/b.ogg", 10), {}), IndexError);
  // A compacted copy holds the same songs and postings.
  reader.compactInto(dir.str() + "/compact");
  LmdbIndexStore copy(dir.str() + "/compact", LmdbIndexStore::Mode::ReadOnly);
  EXPECT_EQ(copy.songs().size(), 1u);
  EXPECT_EQ(postingsOf(copy, 1), (std::vector<uint32_t>{2}));
}

TEST(IndexStore, BatchesOfKeysAndSongRecordsFromAnId) {
  testenv::TempDir dir;
  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  store.addSong(song("/a.ogg", 100, "A"), {{5, 1}, {6, 2}, {5, 3}});
  store.addSong(song("/b.ogg", 100, "B"), {{6, 4}, {7, 5}});
  store.addSong(song("/c.ogg", 100, "C"), {{5, 6}});
  EXPECT_EQ(store.songCount(), 3u);
  auto later = store.songs(2);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].title, "B");
  EXPECT_EQ(later[1].title, "C");
  EXPECT_TRUE(store.songs(4).empty());

  // Keys asked together (one absent, one twice): each view is its own key's list.
  auto reader = store.openReader();
  const std::vector<uint32_t> keys = {6, 99, 5, 7, 6};
  std::vector<size_t> counts(keys.size());
  std::vector<PostingList> lists(keys.size());
  reader->counts(keys, counts);
  reader->postings(keys, lists);
  EXPECT_EQ(counts, (std::vector<size_t>{2, 0, 3, 1, 2}));
  auto framesOf = [](const PostingList& l) { return std::vector<uint32_t>(l.frames, l.frames + l.count); };
  EXPECT_EQ(framesOf(lists[0]), (std::vector<uint32_t>{2, 105}));
  EXPECT_TRUE(framesOf(lists[1]).empty());
  EXPECT_EQ(framesOf(lists[2]), (std::vector<uint32_t>{1, 3, 208}));
  EXPECT_EQ(framesOf(lists[3]), (std::vector<uint32_t>{106}));
  EXPECT_EQ(framesOf(lists[4]), framesOf(lists[0]));
  // A reader sees the songs added after its snapshot once refreshed.
  store.addSong(song("/d.ogg", 100, "D"), {{7, 0}});
  reader->counts(keys, counts);
  EXPECT_EQ(counts[3], 1u);
  reader->refresh();
  reader->postings(keys, lists);
  EXPECT_EQ(framesOf(lists[3]), (std::vector<uint32_t>{106, 303})) << "counted before refreshing: read anew";
  reader->counts(keys, counts);
  EXPECT_EQ(counts[3], 2u);
}

// The entries of one table of the index, read past the store (while none of its readers is open:
// closing a second environment of the index in this process ends their reader slots).
size_t tableEntries(const std::string& folder, const char* table) {
  MDB_env* env = nullptr;
  mdb_env_create(&env);
  mdb_env_set_maxdbs(env, 8);
  size_t entries = 0;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  MDB_stat st{};
  if (mdb_env_open(env, folder.c_str(), MDB_RDONLY, 0644) == 0 && mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0) {
    if (mdb_dbi_open(txn, table, 0, &dbi) == 0 && mdb_stat(txn, dbi, &st) == 0) entries = st.ms_entries;
    mdb_txn_abort(txn);
  }
  mdb_env_close(env);
  return entries;
}

TEST(IndexStore, AKeysListIsItsMainListFollowedByItsRecentOne) {
  testenv::TempDir dir;
  const std::string folder = dir.str() + "/index";
  LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
  // The first song goes into the main lists at once; the next few, small beside it, wait in the
  // recent table.
  std::vector<Posting> many;
  for (uint32_t k = 1; k <= 100; ++k) many.push_back({k, k});
  store.addSong(song("/a.ogg", 200), many);
  store.addSong(song("/b.ogg", 10), {{5, 1}, {500, 2}});
  const std::vector<uint32_t> keys = {5, 500, 6, 9};
  auto check = [&](IndexStore& s, const char* when) {
    SCOPED_TRACE(when);
    auto reader = s.openReader();
    EXPECT_EQ(postingsOf(s, 5), (std::vector<uint32_t>{5, 202})) << "main, then recent";
    EXPECT_EQ(postingsOf(s, 500), (std::vector<uint32_t>{203})) << "recent only";
    EXPECT_EQ(postingsOf(s, 6), (std::vector<uint32_t>{6})) << "main only";
    EXPECT_TRUE(postingsOf(s, 7000).empty());
    std::vector<size_t> counts(keys.size());
    std::vector<PostingList> lists(keys.size());
    reader->counts(keys, counts);
    EXPECT_EQ(counts, (std::vector<size_t>{2, 1, 1, 1}));
    reader->postings(keys, lists);
    EXPECT_EQ(std::vector<uint32_t>(lists[0].frames, lists[0].frames + lists[0].count), (std::vector<uint32_t>{5, 202}));
    // a range read seeks in both lists
    const struct {
      uint32_t key, low, high;
      std::vector<uint32_t> expected;
    } ranges[] = {{5, 0, 1000, {5, 202}}, {5, 6, 1000, {202}}, {5, 0, 201, {5}}, {500, 0, 1000, {203}}};
    for (const auto& r : ranges) {
      std::vector<uint32_t> within;
      reader->postingsWithin(r.key, r.low, r.high, within);
      EXPECT_EQ(within, r.expected) << r.key << " " << r.low << ".." << r.high;
    }
  };
  EXPECT_EQ(tableEntries(folder, "recent-posting-lists"), 2u);
  check(store, "with recent postings");

  // The compacted copy holds each key's lists as one.
  store.compactInto(dir.str() + "/copy");
  {
    LmdbIndexStore copy(dir.str() + "/copy", LmdbIndexStore::Mode::ReadOnly);
    EXPECT_EQ(postingsOf(copy, 5), (std::vector<uint32_t>{5, 202}));
    EXPECT_EQ(postingsOf(copy, 500), (std::vector<uint32_t>{203}));
    EXPECT_EQ(tableEntries(dir.str() + "/copy", "posting-lists"), 102u);
  }
  // Tidying an index that has not grown merges the recent postings into the main lists.
  ASSERT_TRUE(store.compact());
  store.addSong(song("/c.ogg", 10), {{7, 3}});
  EXPECT_FALSE(store.tidy());
  EXPECT_EQ(tableEntries(folder, "recent-posting-lists"), 0u);
  EXPECT_EQ(postingsOf(store, 7), (std::vector<uint32_t>{7, 215}));
  check(store, "merged");

  // Songs enough to make a quarter of the main postings: merged as they go in.
  for (int i = 0; i < 30; ++i) store.addSong(song("/d" + std::to_string(i) + ".ogg", 10), {{5, 0}});
  EXPECT_LT(tableEntries(folder, "recent-posting-lists"), 27u);
  EXPECT_EQ(postingsOf(store, 5).size(), 32u);
  const std::vector<uint32_t> five = postingsOf(store, 5);
  EXPECT_TRUE(std::is_sorted(five.begin(), five.end()));
}

TEST(IndexStore, AnIndexWithoutRecentPostingsReadsReadOnly) {
  testenv::TempDir dir;
  const std::string folder = dir.str() + "/index";
  {
    LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
    store.addSong(song("/a.ogg", 100), {{3, 4}});
  }
  {
    // As the version before the recent table left an index.
    editWithLmdb(folder, [&](MDB_txn* txn) {
      MDB_dbi recent;
      ASSERT_EQ(mdb_dbi_open(txn, "recent-posting-lists", MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &recent), 0);
      ASSERT_EQ(mdb_drop(txn, recent, 1), 0);
    });
  }
  LmdbIndexStore reader(folder, LmdbIndexStore::Mode::ReadOnly);
  EXPECT_EQ(postingsOf(reader, 3), (std::vector<uint32_t>{4}));
  IndexStore::Reader counting(reader);
  EXPECT_EQ(counting.postingCount(3), 1u);
}

TEST(IndexStore, IndexOfTheOlderLayoutIsConvertedWhenOpenedForWriting) {
  testenv::TempDir dir;
  const std::string folder = dir.str() + "/index";
  {
    LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
    store.addSong(song("/a.ogg", 100, "A"), {});
  }
  {
    // Postings as the older version wrote them: one packed array of frames per key.
    editWithLmdb(folder, [&](MDB_txn* txn) {
      MDB_dbi packed, lists;
      ASSERT_EQ(mdb_dbi_open(txn, "posting-lists", MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &lists), 0);
      ASSERT_EQ(mdb_drop(txn, lists, 1), 0);
      ASSERT_EQ(mdb_dbi_open(txn, "postings", MDB_INTEGERKEY | MDB_CREATE, &packed), 0);
      uint32_t key = 11, frames[] = {4, 9, 60};
      MDB_val k{sizeof key, &key}, v{sizeof frames, frames};
      ASSERT_EQ(mdb_put(txn, packed, &k, &v, 0), 0);
    });
  }
  EXPECT_THROW(LmdbIndexStore(folder, LmdbIndexStore::Mode::ReadOnly), IndexError);
  LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
  EXPECT_EQ(postingsOf(store, 11), (std::vector<uint32_t>{4, 9, 60}));
  store.addSong(song("/b.ogg", 10, "B"), {{11, 2}});
  EXPECT_EQ(postingsOf(store, 11), (std::vector<uint32_t>{4, 9, 60, 103}));
  EXPECT_EQ(store.songCount(), 2u);
}

void indexOfOlderKeysIsRebuilt(const char* oldMark);

TEST(IndexStore, IndexOfOlderKeysIsEmptiedWhenOpenedForWritingAndItsMusicIndexedAgain) {
  // The version before the key-scheme mark wrote none; the one before places filed whole frames
  // under its own mark. Either index's postings would vote at the wrong offsets.
  for (const char* oldMark : {static_cast<const char*>(nullptr), "code-triples"}) {
    SCOPED_TRACE(oldMark ? oldMark : "no mark");
    indexOfOlderKeysIsRebuilt(oldMark);
  }
}

void indexOfOlderKeysIsRebuilt(const char* oldMark) {
  testenv::TempDir dir;
  const std::string folder = dir.str() + "/index";
  std::filesystem::create_directories(dir / "music");
  const std::string wave = (dir / "music" / "song.wav").string();
  testsongs::writeWave(wave, testsongs::makeSong(21, 30), "Old Song", "Old Band");
  const std::string path = std::filesystem::absolute(wave).lexically_normal().string();
  const uint32_t pairKey = uint32_t{2} << 16 | 0x1234;  // how the previous version filed a pair of codes
  {
    LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
    store.addSong(song(path, 1300, "Old Song"), {{pairKey, 5}});
  }
  {
    editWithLmdb(folder, [&](MDB_txn* txn) {
      MDB_dbi meta;
      ASSERT_EQ(mdb_dbi_open(txn, "meta", 0, &meta), 0);
      MDB_val k{10, const_cast<char*>("key-scheme")};
      if (!oldMark) {
        ASSERT_EQ(mdb_del(txn, meta, &k, nullptr), 0);
      } else {
        MDB_val v{std::strlen(oldMark), const_cast<char*>(oldMark)};
        ASSERT_EQ(mdb_put(txn, meta, &k, &v, 0), 0);
      }
    });
  }
  try {
    LmdbIndexStore reader(folder, LmdbIndexStore::Mode::ReadOnly);
    ADD_FAILURE() << "an index of older keys opened read-only";
  } catch (const IndexError& e) {
    EXPECT_NE(std::string(e.what()).find("open it for writing"), std::string::npos) << e.what();
  }

  testing::internal::CaptureStderr();
  {
    LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("built by an older version"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(store.songCount(), 0u);
    EXPECT_TRUE(store.songs().empty());
    EXPECT_FALSE(store.hasPath(path));
    EXPECT_TRUE(postingsOf(store, pairKey).empty());
    IndexReport report = indexPaths(store, {(dir / "music").string()}, defaultHopPhases(), {});
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.skipped, 0);
  }
  // Marked now: opened again for writing it keeps its songs and says nothing; read-only it opens.
  testing::internal::CaptureStderr();
  { LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  LmdbIndexStore reader(folder, LmdbIndexStore::Mode::ReadOnly);
  SongCatalogue catalogue(reader.songs());
  ASSERT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(catalogue.songById(1)->path, path);

  // Twelve seconds from 10 s on, off the hop grid, name the song.
  auto samples = testsongs::makeSong(21, 30);
  std::vector<float> excerpt(samples.begin() + 10 * 44100 + 300, samples.begin() + 22 * 44100);
  IndexStore::Reader postings(reader);
  QueryMatcher matcher(MatchSettings{}.scaledFor(catalogue.hours()));
  for (const ReferenceAnchor& a : referenceAnchors(excerpt, {0}))
    matcher.addAnchor(postings, catalogue, 1, a.codes.data(), a.place / kPlacesPerFrame);
  auto decision = matcher.decision();
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(catalogue.songById(decision->songId)->title, "Old Song");
}

TEST(SongCatalogue, FindsTheSongOfAGlobalFrame) {
  std::vector<SongRecord> songs = {song("/a", 100), song("/b", 50)};
  songs[0].id = 1;
  songs[0].firstPlace = 0;
  songs[1].id = 2;
  songs[1].firstPlace = 101;
  SongCatalogue c(songs);
  struct Case {
    uint32_t global;
    uint32_t id;  // 0: none
  };
  for (Case k : {Case{0, 1}, Case{100, 1}, Case{101, 2}, Case{151, 2}, Case{152, 0}, Case{100000, 0}}) {
    const SongRecord* s = c.songAt(k.global);
    EXPECT_EQ(s ? s->id : 0u, k.id) << k.global;
  }
  EXPECT_EQ(c.songById(2)->path, "/b");
  EXPECT_EQ(c.songById(3), nullptr);
  EXPECT_NEAR(c.hours(), 150 * 256.0 / 44100 / 3600, 1e-12);  // places of a quarter hop
  // Songs indexed later join at the end; songs already held are not taken twice.
  std::vector<SongRecord> added = {song("/c", 10), songs[1]};
  added[0].id = 3;
  added[0].firstPlace = 152;
  c.append(added);
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c.songAt(160)->path, "/c");
  EXPECT_EQ(c.songById(3)->path, "/c");
  EXPECT_NEAR(c.hours(), 160 * 256.0 / 44100 / 3600, 1e-12);
}

}  // namespace
}  // namespace soniqa::service
