// The matcher's access pattern, a posting list per key (the triples of an anchor's codes), on the two
// embedded stores at hand: LMDB (sorted duplicates of one key, read in place from the memory map) and SQLite (a table of key and
// frame with an index on the key). Both hold the same postings of a synthetic catalogue. LMDB is read
// as each way of building it leaves it: one commit per song, batches of songs (as the indexer adds
// them), and the compacted copy with its refilled pages.
#include "service/IndexStore.h"
#include "service/Matcher.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <utility>

namespace {

using namespace soniqa::service;

constexpr int kSongs = 200;
constexpr uint32_t kFramesPerSong = 8000;        // about 3 minutes
constexpr int kAnchorsPerSong = 700 * 4;          // 3.8 per second at four phases
const std::string kFolder = "/tmp/soniqa-store-bench";

std::vector<Posting> songPostings(std::mt19937& random) {
  // Codes are drawn unevenly, as real codes are: a few common ones, many rare ones.
  std::geometric_distribution<int> code(0.02);
  std::uniform_int_distribution<uint32_t> frame(0, kFramesPerSong - 1);
  std::vector<Posting> out;
  for (int a = 0; a < kAnchorsPerSong; ++a) {
    const uint8_t codes[4] = {uint8_t(code(random)), uint8_t(code(random)), uint8_t(code(random)), uint8_t(code(random))};
    appendReferencePostings(codes, frame(random), out);
  }
  return out;
}

struct Stores {
  std::unique_ptr<LmdbIndexStore> lmdb, batched, compacted;
  sqlite3* sqlite = nullptr;
  std::vector<uint32_t> probes;

  Stores() {
    std::filesystem::remove_all(kFolder);
    std::filesystem::create_directories(kFolder);
    lmdb = std::make_unique<LmdbIndexStore>(kFolder + "/lmdb", LmdbIndexStore::Mode::ReadWrite);
    batched = std::make_unique<LmdbIndexStore>(kFolder + "/batched", LmdbIndexStore::Mode::ReadWrite);
    std::vector<NewSong> batch;
    sqlite3_open((kFolder + "/index.sqlite").c_str(), &sqlite);
    sqlite3_exec(sqlite, "PRAGMA journal_mode=WAL; CREATE TABLE postings(key INTEGER, frame INTEGER);", nullptr, nullptr, nullptr);
    std::mt19937 random(1);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sqlite, "INSERT INTO postings VALUES(?, ?)", -1, &insert, nullptr);
    uint32_t base = 0;
    for (int s = 0; s < kSongs; ++s) {
      auto postings = songPostings(random);
      SongRecord song;
      song.path = "/song/" + std::to_string(s);
      song.placeCount = kFramesPerSong;
      lmdb->addSong(song, postings);
      batch.push_back({song, postings});
      if (batch.size() == 25 || s == kSongs - 1) batched->addSongs(std::exchange(batch, {}));
      sqlite3_exec(sqlite, "BEGIN", nullptr, nullptr, nullptr);
      for (const Posting& p : postings) {
        sqlite3_bind_int64(insert, 1, p.key);
        sqlite3_bind_int64(insert, 2, base + p.place);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_exec(sqlite, "COMMIT", nullptr, nullptr, nullptr);
      base += kFramesPerSong + 1;
    }
    sqlite3_finalize(insert);
    sqlite3_exec(sqlite, "CREATE INDEX by_key ON postings(key)", nullptr, nullptr, nullptr);
    lmdb->compactInto(kFolder + "/compacted");
    compacted = std::make_unique<LmdbIndexStore>(kFolder + "/compacted", LmdbIndexStore::Mode::ReadOnly);
    for (int i = 0; i < 4096; ++i) probes.push_back(songPostings(random)[i % kPostingsPerAnchor].key);
  }
  ~Stores() { sqlite3_close(sqlite); }
};

Stores& stores() {
  static Stores s;
  return s;
}

void readPostings(benchmark::State& state, LmdbIndexStore& store) {
  Stores& s = stores();
  IndexStore::Reader reader(store);
  size_t i = 0, total = 0;
  for (auto _ : state) {
    PostingList list = reader.postings(s.probes[i++ % s.probes.size()]);
    for (size_t k = 0; k < list.count; ++k) total += list.frames[k];
  }
  benchmark::DoNotOptimize(total);
  state.counters["MB"] = store.sizeOnDisk() / 1e6;
}

void BM_LmdbPostings(benchmark::State& state) { readPostings(state, *stores().lmdb); }
BENCHMARK(BM_LmdbPostings);
void BM_LmdbPostingsBatched(benchmark::State& state) { readPostings(state, *stores().batched); }
BENCHMARK(BM_LmdbPostingsBatched);
void BM_LmdbPostingsCompacted(benchmark::State& state) { readPostings(state, *stores().compacted); }
BENCHMARK(BM_LmdbPostingsCompacted);

void BM_SqlitePostings(benchmark::State& state) {
  Stores& s = stores();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.sqlite, "SELECT frame FROM postings WHERE key = ?", -1, &select, nullptr);
  sqlite3_exec(s.sqlite, "BEGIN", nullptr, nullptr, nullptr);
  size_t i = 0, total = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(select, 1, s.probes[i++ % s.probes.size()]);
    while (sqlite3_step(select) == SQLITE_ROW) total += sqlite3_column_int64(select, 0);
    sqlite3_reset(select);
  }
  sqlite3_exec(s.sqlite, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(total);
  std::error_code ec;
  state.counters["MB"] = std::filesystem::file_size(kFolder + "/index.sqlite", ec) / 1e6;
}
BENCHMARK(BM_SqlitePostings);

}  // namespace

BENCHMARK_MAIN();
