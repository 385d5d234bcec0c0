// Adding songs to a growing index: the time to add the first N songs and the next N (so 2N in all),
// with postings spread over the keys the way codes of real music are (a few common, most rare). With
// appendable posting lists the second N cost about what the first did; with one packed array per key,
// rewritten at each addition (the older layout, reproduced here on LMDB for comparison), each song
// costs more as the lists grow. What matters is the length of the lists: with --keys K the postings
// fall on K keys only, so that a few hundred songs make lists as long as those of an index of
// thousands of hours (the mean list length is printed).
//
//
// With --music, real music is indexed instead, the way the service indexes it, and the time of each
// step is reported as a multiple of real time (decoding and resampling, fingerprinting at each hop
// phase, making the postings, storing them), with the index's size per hour of music and how its
// postings spread over the keys.
//
//   bench_index_growth [--songs N (250)] [--keys K (all triple keys)] [--batch B (25 songs per commit)]
//                      [--only single|batches|packed] [--music FOLDER... [--limit FILES] [--only indexer]]
#include "identifier/fingerprint/Fingerprint.h"
#include "service/IndexStore.h"
#include "service/Indexer.h"
#include "service/Matcher.h"

#include <lmdb.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace soniqa::service;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFramesPerSong = 9000;  // 3.5 minutes of 1024-sample hops
constexpr int kAnchorsPerSong = 800 * 4;   // 3.8 anchors per second at four hop phases

// Codes drawn from a skewed distribution, like the codebook entries of real music.
std::vector<Posting> songPostings(std::mt19937& random, uint32_t keys) {
  static const std::vector<double> weights = [] {
    std::vector<double> w(256);
    for (int i = 0; i < 256; ++i) w[i] = 1.0 / std::pow(i + 1, 0.9);
    return w;
  }();
  std::discrete_distribution<int> code(weights.begin(), weights.end());
  std::uniform_int_distribution<uint32_t> frame(0, kFramesPerSong - 1);
  std::vector<Posting> out;
  for (int a = 0; a < kAnchorsPerSong; ++a) {
    const uint8_t codes[4] = {uint8_t(code(random)), uint8_t(code(random)), uint8_t(code(random)), uint8_t(code(random))};
    appendReferencePostings(codes, frame(random), out);
  }
  if (keys > 0)
    for (auto& p : out) p.key = (p.key * 2654435761u >> 8) % keys;
  return out;
}

// The older layout: each key's postings in one packed value, read, extended and written back whole.
class PackedStore {
 public:
  explicit PackedStore(const std::string& folder) {
    std::filesystem::create_directories(folder);
    mdb_env_create(&env_);
    mdb_env_set_mapsize(env_, size_t{1} << 36);
    mdb_env_open(env_, folder.c_str(), 0, 0644);
    MDB_txn* txn;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi_);
    mdb_txn_commit(txn);
  }
  ~PackedStore() { mdb_env_close(env_); }
  void addSong(std::vector<Posting> postings) {
    std::sort(postings.begin(), postings.end(),
              [](const Posting& a, const Posting& b) { return a.key != b.key ? a.key < b.key : a.place < b.place; });
    MDB_txn* txn;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    std::vector<uint32_t> merged;
    for (size_t i = 0; i < postings.size();) {
      uint32_t key = postings[i].key;
      MDB_val k{sizeof key, &key}, old;
      merged.clear();
      if (mdb_get(txn, dbi_, &k, &old) == MDB_SUCCESS) {
        merged.resize(old.mv_size / 4);
        std::memcpy(merged.data(), old.mv_data, old.mv_size);
      }
      for (; i < postings.size() && postings[i].key == key; ++i) merged.push_back(nextFrame_ + postings[i].place);
      MDB_val v{merged.size() * 4, merged.data()};
      mdb_put(txn, dbi_, &k, &v, 0);
    }
    mdb_txn_commit(txn);
    nextFrame_ += kFramesPerSong + 1;
  }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  uint32_t nextFrame_ = 0;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds of the process (the waits for the disk to sync vary with the machine's other work).
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Real music through the service's indexing steps, each timed.
// With indexerOnly, only the indexer's run (the figure per CPU second), without the timed steps.
int indexMusic(const std::vector<std::string>& folders, size_t limit, const std::string& folder, bool indexerOnly) {
  std::vector<std::string> files = audioFilesOf(folders);
  if (limit && files.size() > limit) files.resize(limit);
  const std::vector<int> phases = defaultHopPhases();
  double audio = 0, decode = 0, fingerprint = 0, postings = 0, storing = 0;
  size_t postingCount = 0;
  if (!indexerOnly) {
    LmdbIndexStore store(folder, LmdbIndexStore::Mode::ReadWrite);
    const IndexBatching batching;
    std::vector<NewSong> pending;
    size_t pendingPostings = 0;
    for (size_t f = 0; f < files.size(); ++f) {
      std::fprintf(stderr, "\r%zu/%zu", f + 1, files.size());
      auto t0 = Clock::now();
      std::vector<float> samples;
      std::string error;
      if (decodeAudioFile(files[f], samples, error) != 0 || samples.size() < soniqa::kFrameSize) {
        if (f + 1 == files.size() && !pending.empty()) store.addSongs(std::exchange(pending, {}));
        continue;
      }
      auto t1 = Clock::now();
      std::vector<ReferenceAnchor> anchors = referenceAnchors(samples, phases);
      auto t2 = Clock::now();
      std::vector<Posting> list = postingsOf(anchors);
      auto t3 = Clock::now();
      SongRecord song;
      song.path = files[f];
      song.placeCount = placesOf(samples.size());
      postingCount += list.size();
      // Committed in batches, as the indexer does.
      pendingPostings += list.size();
      pending.push_back({std::move(song), std::move(list)});
      if (pendingPostings >= batching.postings || f + 1 == files.size()) {
        store.addSongs(std::exchange(pending, {}));
        pendingPostings = 0;
      }
      auto t4 = Clock::now();
      audio += samples.size() / 44100.0;
      decode += seconds(t1 - t0);
      fingerprint += seconds(t2 - t1);
      postings += seconds(t3 - t2);
      storing += seconds(t4 - t3);
    }
    std::fprintf(stderr, "\n");
    const double hours = audio / 3600;
    std::printf("music: %zu files, %.2f h; %.0f postings per hour\n", files.size(), hours, postingCount / hours);
    std::printf("x real time: decoding %.0f, fingerprinting (%zu phases) %.0f, postings %.0f, storing %.0f; "
                "all but decoding %.0f, all %.0f\n",
                audio / decode, phases.size(), audio / fingerprint, audio / postings, audio / storing,
                audio / (fingerprint + postings + storing), audio / (decode + fingerprint + postings + storing));
    const std::string compacted = folder + "-compact";
    std::filesystem::remove_all(compacted);
    store.compactInto(compacted);
    LmdbIndexStore copy(compacted, LmdbIndexStore::Mode::ReadOnly);
    std::printf("index: %.2f MB on disk (%.2f MB per hour), compacted %.2f MB (%.2f MB per hour, %.2f bytes per posting)\n",
                store.sizeOnDisk() / 1e6, store.sizeOnDisk() / 1e6 / hours, copy.sizeOnDisk() / 1e6,
                copy.sizeOnDisk() / 1e6 / hours, double(copy.sizeOnDisk()) / postingCount);
  }
  {
    // The indexer as the service runs it: decoding the next file on a second thread, batches.
    const std::string whole = folder + "-indexer";
    std::filesystem::remove_all(whole);
    LmdbIndexStore store(whole, LmdbIndexStore::Mode::ReadWrite);
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    IndexReport report = indexPaths(store, files, defaultHopPhases(), {});
    const double wall = seconds(Clock::now() - start), cpu = cpuSeconds() - cpuStart;
    std::printf("the indexer (decoding ahead on a second thread): %.0fx real time on the clock, %.0fx per CPU second; "
                "%d added; %.2f MB on disk as the indexer leaves it (%.2f MB per hour)\n", report.seconds / wall, report.seconds / cpu,
                report.added, store.sizeOnDisk() / 1e6, store.sizeOnDisk() / 1e6 / (report.seconds / 3600));
    std::filesystem::remove_all(whole);
  }
  if (!indexerOnly) {
    // How the postings spread over the keys: most keys hold one or two.
    MDB_env* env = nullptr;
    mdb_env_create(&env);
    mdb_env_set_maxdbs(env, 8);
    if (mdb_env_open(env, folder.c_str(), MDB_RDONLY, 0644) == MDB_SUCCESS) {
      MDB_txn* txn = nullptr;
      mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
      MDB_dbi main = 0;
      mdb_dbi_open(txn, nullptr, 0, &main);
      MDB_cursor* names = nullptr;
      mdb_cursor_open(txn, main, &names);
      MDB_val name, data;
      for (int rc = mdb_cursor_get(names, &name, &data, MDB_FIRST); rc == MDB_SUCCESS;
           rc = mdb_cursor_get(names, &name, &data, MDB_NEXT)) {
        std::string table(static_cast<const char*>(name.mv_data), name.mv_size);
        MDB_dbi dbi = 0;
        if (mdb_dbi_open(txn, table.c_str(), 0, &dbi) != MDB_SUCCESS) continue;
        MDB_stat st;
        mdb_stat(txn, dbi, &st);
        std::printf("table %s: %zu entries, %zu branch + %zu leaf + %zu overflow pages\n", table.c_str(), st.ms_entries,
                    st.ms_branch_pages, st.ms_leaf_pages, st.ms_overflow_pages);
      }
      mdb_cursor_close(names);
      mdb_txn_abort(txn);
    }
    mdb_env_close(env);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int songs = 250;
  uint32_t keys = 0;
  std::vector<std::string> music;
  size_t limit = 0;
  int batch = 25;
  std::string only;  // one way of adding instead of all three
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--songs" && i + 1 < argc) songs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keys" && i + 1 < argc) keys = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--batch" && i + 1 < argc) batch = std::max(1, std::atoi(argv[++i]));
    else if (a == "--limit" && i + 1 < argc) limit = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--music") {
      while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) music.push_back(argv[++i]);
    }
  }
  // A folder of this run's own: two runs at once (two worktrees) must not write into each other's index.
  char name[] = "/tmp/soniqa-index-growth-XXXXXX";
  if (!mkdtemp(name)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = name;
  if (!music.empty()) {
    std::filesystem::remove_all(folder);
    int rc = indexMusic(music, limit, folder + "/music", only == "indexer");
    std::filesystem::remove_all(folder);
    return rc;
  }
  std::filesystem::remove_all(folder);
  std::mt19937 random(5);
  std::vector<std::vector<Posting>> all;
  for (int s = 0; s < 2 * songs; ++s) all.push_back(songPostings(random, keys));
  const double used = keys ? keys : double(kTripleTypes) * (1 << 24);
  std::printf("%d + %d songs of %zu postings each (3.5 minutes of music at four hop phases) on %.0f keys: mean list "
              "%.2f postings after N songs, %.2f after 2N\n", songs, songs, all[0].size(), used,
              songs * all[0].size() / used, 2 * songs * all[0].size() / used);

  auto timeHalves = [&](auto add) {
    double halves[2] = {0, 0};
    for (int s = 0; s < 2 * songs; ++s) {
      const double start = cpuSeconds();
      add(s);
      halves[s / songs] += cpuSeconds() - start;
    }
    return std::pair{halves[0], halves[1]};
  };
  auto runs = [&](const char* way) { return only.empty() || only == way; };
  if (runs("single")) {
    LmdbIndexStore store(folder + "/lists", LmdbIndexStore::Mode::ReadWrite);
    auto [first, second] = timeHalves([&](int s) {
      SongRecord song;
      song.path = "/song/" + std::to_string(s);
      song.placeCount = kFramesPerSong;
      store.addSong(song, all[s]);
    });
    std::printf("appendable lists, one commit per song: first %d songs %.2f CPU s (%.1f ms each), next %d %.2f CPU s "
                "(%.1f ms each): T(2N)/T(N) %.2f; %.1f MB\n", songs, first, 1000 * first / songs, songs, second,
                1000 * second / songs, (first + second) / first, store.sizeOnDisk() / 1e6);
  }
  if (runs("batches")) {
    // Batches as the indexer commits them (a batch is timed as a whole and shared out over its songs).
    LmdbIndexStore store(folder + "/batches", LmdbIndexStore::Mode::ReadWrite);
    std::vector<NewSong> group;
    auto [first, second] = timeHalves([&](int s) {
      NewSong n;
      n.song.path = "/song/" + std::to_string(s);
      n.song.placeCount = kFramesPerSong;
      n.postings = all[s];
      group.push_back(std::move(n));
      if (group.size() == size_t(batch) || s == songs - 1 || s == 2 * songs - 1) store.addSongs(std::exchange(group, {}));
    });
    std::printf("appendable lists, batches of %d songs: first %d songs %.2f CPU s (%.1f ms each), next %d %.2f CPU s "
                "(%.1f ms each): T(2N)/T(N) %.2f; %.1f MB\n", batch, songs, first, 1000 * first / songs, songs, second,
                1000 * second / songs, (first + second) / first, store.sizeOnDisk() / 1e6);
  }
  if (runs("packed")) {
    PackedStore store(folder + "/packed");
    auto [first, second] = timeHalves([&](int s) { store.addSong(all[s]); });
    std::printf("packed arrays (older layout): first %d songs %.2f CPU s (%.1f ms each), next %d %.2f CPU s (%.1f ms each): "
                "T(2N)/T(N) %.2f\n", songs, first, 1000 * first / songs, songs, second, 1000 * second / songs,
                (first + second) / first);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
