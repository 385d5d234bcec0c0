// Adding songs to a growing index: the time to add the first N songs and the next N (so 2N in all),
// with postings spread over the keys the way codes of real music are (a few common, most rare). With
// appendable posting lists the second N cost about what the first did; with one packed array per key,
// rewritten at each addition (the older layout, reproduced here on LMDB for comparison), each song
// costs more as the lists grow. What matters is the length of the lists: with --keys K the postings
// fall on K keys only, so that a few hundred songs make lists as long as those of an index of
// thousands of hours (the mean list length is printed).
//
//   bench_index_growth [--songs N (250)] [--keys K (all 393216 pair keys)]
#include "service/IndexStore.h"
#include "service/Matcher.h"

#include <lmdb.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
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
              [](const Posting& a, const Posting& b) { return a.key != b.key ? a.key < b.key : a.frame < b.frame; });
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
      for (; i < postings.size() && postings[i].key == key; ++i) merged.push_back(nextFrame_ + postings[i].frame);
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

}  // namespace

int main(int argc, char** argv) {
  int songs = 250;
  uint32_t keys = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--songs") songs = std::max(1, std::atoi(argv[++i]));
    else if (std::string(argv[i]) == "--keys") keys = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
  }
  const std::string folder = "/tmp/soniqa-index-growth";
  std::filesystem::remove_all(folder);
  std::mt19937 random(5);
  std::vector<std::vector<Posting>> all;
  for (int s = 0; s < 2 * songs; ++s) all.push_back(songPostings(random, keys));
  const double used = keys ? keys : 6.0 * 256 * 256;
  std::printf("%d + %d songs of %zu postings each (3.5 minutes of music at four hop phases) on %.0f keys: mean list "
              "%.0f postings after N songs, %.0f after 2N\n", songs, songs, all[0].size(), used,
              songs * all[0].size() / used, 2 * songs * all[0].size() / used);

  // CPU seconds (the waits for the disk to sync each addition vary with the machine's other work).
  auto cpuSeconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  };
  auto timeHalves = [&](auto add) {
    double halves[2] = {0, 0};
    for (int s = 0; s < 2 * songs; ++s) {
      const double start = cpuSeconds();
      add(s);
      halves[s / songs] += cpuSeconds() - start;
    }
    return std::pair{halves[0], halves[1]};
  };
  {
    LmdbIndexStore store(folder + "/lists", LmdbIndexStore::Mode::ReadWrite);
    auto [first, second] = timeHalves([&](int s) {
      SongRecord song;
      song.path = "/song/" + std::to_string(s);
      song.frameCount = kFramesPerSong;
      store.addSong(song, all[s]);
    });
    std::printf("appendable lists: first %d songs %.2f CPU s (%.1f ms each), next %d %.2f CPU s (%.1f ms each): "
                "T(2N)/T(N) %.2f; %.1f MB\n", songs, first, 1000 * first / songs, songs, second, 1000 * second / songs,
                (first + second) / first, store.sizeOnDisk() / 1e6);
  }
  {
    PackedStore store(folder + "/packed");
    auto [first, second] = timeHalves([&](int s) { store.addSong(all[s]); });
    std::printf("packed arrays (older layout): first %d songs %.2f CPU s (%.1f ms each), next %d %.2f CPU s (%.1f ms each): "
                "T(2N)/T(N) %.2f\n", songs, first, 1000 * first / songs, songs, second, 1000 * second / songs,
                (first + second) / first);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
