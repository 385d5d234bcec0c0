#include "service/IndexStore.h"
#include "service/Matcher.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace soniqa::service {
namespace {

SongRecord song(const std::string& path, uint32_t frames, const std::string& title = "T") {
  SongRecord s;
  s.path = path;
  s.frameCount = frames;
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

TEST(IndexStore, SongsTakeConsecutivePlacesInTheFrameSpace) {
  testenv::TempDir dir;
  IndexStore store(dir.str() + "/index", IndexStore::Mode::ReadWrite);
  const uint64_t before = store.generation();
  uint32_t first = store.addSong(song("/a.ogg", 1000, "Ä title"), {{7, 10}, {7, 10}, {7, 3}, {9, 999}});
  uint32_t second = store.addSong(song("/b.ogg", 500), {{7, 0}});
  EXPECT_GT(store.generation(), before);

  auto songs = store.songs();
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0].id, first);
  EXPECT_EQ(songs[0].firstFrame, 0u);
  EXPECT_EQ(songs[0].title, "Ä title");
  EXPECT_EQ(songs[0].artist, "Artist of Ä title");
  EXPECT_EQ(songs[1].id, second);
  EXPECT_EQ(songs[1].firstFrame, 1001u);  // one spare frame between songs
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
  IndexStore store(dir.str() + "/index", IndexStore::Mode::ReadWrite);
  std::vector<Posting> many;
  for (uint32_t f = 0; f < 5000; ++f) many.push_back({42, f});  // spans many pages
  store.addSong(song("/long.ogg", 6000), many);
  auto got = postingsOf(store, 42);
  ASSERT_EQ(got.size(), 5000u);
  for (uint32_t f = 0; f < 5000; ++f) ASSERT_EQ(got[f], f);
  IndexStore::Reader reader(store);
  EXPECT_EQ(reader.postingCount(42), 5000u);
  EXPECT_EQ(reader.postingCount(43), 0u);
}

TEST(IndexStore, ReadOnlyOpeningNeedsAnExistingIndex) {
  testenv::TempDir dir;
  EXPECT_THROW(IndexStore(dir.str() + "/missing", IndexStore::Mode::ReadOnly), IndexError);
  {
    IndexStore store(dir.str() + "/index", IndexStore::Mode::ReadWrite);
    store.addSong(song("/a.ogg", 10), {{1, 2}});
  }
  IndexStore reader(dir.str() + "/index", IndexStore::Mode::ReadOnly);
  EXPECT_EQ(reader.songs().size(), 1u);
  EXPECT_THROW(reader.addSong(song("/b.ogg", 10), {}), IndexError);
  // A compacted copy holds the same songs and postings.
  reader.compactInto(dir.str() + "/compact");
  IndexStore copy(dir.str() + "/compact", IndexStore::Mode::ReadOnly);
  EXPECT_EQ(copy.songs().size(), 1u);
  EXPECT_EQ(postingsOf(copy, 1), (std::vector<uint32_t>{2}));
}

TEST(SongCatalogue, FindsTheSongOfAGlobalFrame) {
  std::vector<SongRecord> songs = {song("/a", 100), song("/b", 50)};
  songs[0].id = 1;
  songs[0].firstFrame = 0;
  songs[1].id = 2;
  songs[1].firstFrame = 101;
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
}

}  // namespace
}  // namespace soniqa::service
