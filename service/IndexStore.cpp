#include "service/IndexStore.h"
#include "service/LmdbSupport.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace soniqa::service {

using namespace lmdbstore;

namespace {

uint32_t readCounter(MDB_txn* txn, MDB_dbi meta, const char* name) {
  MDB_val key = value(name, std::strlen(name)), data;
  int rc = mdb_get(txn, meta, &key, &data);
  if (rc == MDB_NOTFOUND) return 0;
  check(rc, "read counter");
  uint32_t counter = 0;
  if (data.mv_size == sizeof counter) std::memcpy(&counter, data.mv_data, sizeof counter);
  return counter;
}

void writeCounter(MDB_txn* txn, MDB_dbi meta, const char* name, uint32_t counter) {
  MDB_val key = value(name, std::strlen(name)), data = value(&counter, sizeof counter);
  check(mdb_put(txn, meta, &key, &data, 0), "write counter");
}

void appendText(std::string& out, const std::string& text) {
  uint32_t size = static_cast<uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

bool readText(const char*& p, const char* end, std::string& text) {
  uint32_t size = 0;
  if (static_cast<size_t>(end - p) < sizeof size) return false;
  std::memcpy(&size, p, sizeof size);
  p += sizeof size;
  if (static_cast<size_t>(end - p) < size) return false;
  text.assign(p, size);
  p += size;
  return true;
}

std::string encodeSong(const SongRecord& song) {
  std::string out;
  out.append(reinterpret_cast<const char*>(&song.firstPlace), sizeof song.firstPlace);
  out.append(reinterpret_cast<const char*>(&song.placeCount), sizeof song.placeCount);
  appendText(out, song.title);
  appendText(out, song.artist);
  appendText(out, song.album);
  appendText(out, song.path);
  return out;
}

bool decodeSong(const MDB_val& data, SongRecord& song) {
  const char* p = static_cast<const char*>(data.mv_data);
  const char* end = p + data.mv_size;
  if (data.mv_size < 8) return false;
  std::memcpy(&song.firstPlace, p, 4);
  std::memcpy(&song.placeCount, p + 4, 4);
  p += 8;
  return readText(p, end, song.title) && readText(p, end, song.artist) && readText(p, end, song.album) &&
         readText(p, end, song.path);
}

}  // namespace

LmdbIndexStore::LmdbIndexStore(const std::string& folder, Mode mode) : folder_(folder), write_(mode == Mode::ReadWrite) {
  if (write_) std::filesystem::create_directories(folder);
  lockUsers(write_);
  try {
    openEnvironment(write_);
  } catch (...) {
    if (usersLock_ >= 0) ::close(usersLock_);
    throw;
  }
  // A compaction that a crash interrupted left its copy behind; the index itself is whole.
  std::error_code ec;
  if (write_ && std::filesystem::exists(std::filesystem::path(folder_) / kCompactingFolder, ec) && lockUsersExclusively()) {
    std::filesystem::remove_all(std::filesystem::path(folder_) / kCompactingFolder, ec);
    unlockUsersExclusively();
  }
}

void LmdbIndexStore::openEnvironment(bool write) {
  check(mdb_env_create(&env_), "create environment");
  mdb_env_set_maxdbs(env_, 8);
  mdb_env_set_mapsize(env_, kMapSize);
  // NOTLS: a read transaction belongs to its reader, which may be made on one thread and used on another.
  int rc = mdb_env_open(env_, folder_.c_str(), MDB_NOTLS | (write ? 0 : MDB_RDONLY), 0644);
  if (rc != MDB_SUCCESS) {
    closeEnvironment();
    check(rc, ("open index " + folder_).c_str());
  }
  try {
    Transaction txn(env_, write ? 0 : MDB_RDONLY);
    const unsigned create = write ? MDB_CREATE : 0;
    auto openDb = [&](const char* name, unsigned flags, MDB_dbi& dbi) {
      check(mdb_dbi_open(txn.get(), name, flags | create, &dbi), (std::string("open table ") + name + " in " + folder_).c_str());
    };
    openDb("songs", MDB_INTEGERKEY, songs_);
    openDb("paths", 0, paths_);
    openDb("meta", 0, meta_);
    const KeyScheme scheme = keyScheme(txn.get());
    if (!write && scheme == KeyScheme::Older)
      throw IndexError("the index " + folder_ +
                       " was built by an older version: open it for writing (serve, or index the music folder again) to rebuild it");
    if (write) {
      openDb(kPostings, kPostingFlags, postings_);
      openDb(kRecentPostings, kPostingFlags, recent_);
      hasRecent_ = true;
      if (scheme != KeyScheme::Current) clearOlderKeys(txn.get());
      convertPackedPostings(txn.get());
    } else if (mdb_dbi_open(txn.get(), kPostings, kPostingFlags, &postings_) != MDB_SUCCESS) {
      throw IndexError("the index " + folder_ + " has an older layout: open it once for writing to convert it");
    } else {
      hasRecent_ = mdb_dbi_open(txn.get(), kRecentPostings, kPostingFlags, &recent_) == MDB_SUCCESS;
    }
    txn.commit();
  } catch (...) {
    closeEnvironment();
    throw;
  }
}

void LmdbIndexStore::closeEnvironment() {
  if (env_) mdb_env_close(env_);
  env_ = nullptr;
}

LmdbIndexStore::~LmdbIndexStore() {
  closeEnvironment();
  if (usersLock_ >= 0) ::close(usersLock_);
}

void LmdbIndexStore::lockUsers(bool write) {
  const std::string path = (std::filesystem::path(folder_) / kUsersLockFile).string();
  usersLock_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A read-only index in a folder this user cannot write: nobody can swap it either.
  if (usersLock_ < 0 && !write) usersLock_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (usersLock_ < 0) {
    if (write) throw IndexError("open " + path + ": " + std::strerror(errno));
    return;
  }
  // Waits while another store swaps the index for its compacted copy.
  if (!setUsersLock(usersLock_, F_RDLCK, true)) {
    const int error = errno;
    ::close(usersLock_);
    usersLock_ = -1;
    throw IndexError("lock " + path + ": " + std::strerror(error));
  }
}

bool LmdbIndexStore::lockUsersExclusively() { return usersLock_ >= 0 && setUsersLock(usersLock_, F_WRLCK, false); }

void LmdbIndexStore::unlockUsersExclusively() { setUsersLock(usersLock_, F_RDLCK, false); }

void LmdbIndexStore::convertPackedPostings(MDB_txn* txn) {
  MDB_dbi packed = 0;
  if (mdb_dbi_open(txn, kPackedPostings, MDB_INTEGERKEY, &packed) != MDB_SUCCESS) return;
  MDB_cursor* cursor = nullptr;
  check(mdb_cursor_open(txn, packed, &cursor), "open cursor");
  MDB_val key, data;
  for (int rc = mdb_cursor_get(cursor, &key, &data, MDB_FIRST); rc == MDB_SUCCESS;
       rc = mdb_cursor_get(cursor, &key, &data, MDB_NEXT)) {
    const size_t count = data.mv_size / sizeof(uint32_t);
    std::vector<uint32_t> frames(count);
    std::memcpy(frames.data(), data.mv_data, count * sizeof(uint32_t));
    for (uint32_t frame : frames) {
      MDB_val v = value(&frame, sizeof frame);
      int put = mdb_put(txn, postings_, &key, &v, MDB_NODUPDATA);
      if (put != MDB_KEYEXIST) check(put, "convert postings");
    }
  }
  mdb_cursor_close(cursor);
  check(mdb_drop(txn, packed, 1), "drop old postings");
}

LmdbIndexStore::KeyScheme LmdbIndexStore::keyScheme(MDB_txn* txn) {
  MDB_val key = value(kKeySchemeKey, std::strlen(kKeySchemeKey)), data;
  int rc = mdb_get(txn, meta_, &key, &data);
  if (rc == MDB_SUCCESS)
    return std::string_view(static_cast<const char*>(data.mv_data), data.mv_size) == kKeyScheme ? KeyScheme::Current
                                                                                                 : KeyScheme::Older;
  if (rc != MDB_NOTFOUND) check(rc, "read key scheme");
  // No mark: made before the mark existed, or new and still without a song.
  return readCounter(txn, meta_, kNextIdKey) == 0 && readCounter(txn, meta_, kNextFrameKey) == 0 ? KeyScheme::Unmarked
                                                                                                  : KeyScheme::Older;
}

void LmdbIndexStore::clearOlderKeys(MDB_txn* txn) {
  const bool hadSongs = readCounter(txn, meta_, kNextIdKey) > 0;
  // The songs go with their postings: the paths must not tell the indexer that a file is in.
  check(mdb_drop(txn, songs_, 0), "empty songs");
  check(mdb_drop(txn, paths_, 0), "empty paths");
  check(mdb_drop(txn, postings_, 0), "empty postings");
  check(mdb_drop(txn, recent_, 0), "empty recent postings");
  MDB_dbi packed = 0;
  if (mdb_dbi_open(txn, kPackedPostings, MDB_INTEGERKEY, &packed) == MDB_SUCCESS) check(mdb_drop(txn, packed, 1), "drop old postings");
  for (const char* counter : {kNextIdKey, kNextFrameKey}) {
    MDB_val key = value(counter, std::strlen(counter));
    int rc = mdb_del(txn, meta_, &key, nullptr);
    if (rc != MDB_NOTFOUND) check(rc, "reset counter");
  }
  MDB_val key = value(kKeySchemeKey, std::strlen(kKeySchemeKey)), data = value(kKeyScheme, std::strlen(kKeyScheme));
  check(mdb_put(txn, meta_, &key, &data, 0), "write key scheme");
  if (hadSongs)
    std::fprintf(stderr, "soniqa-service: the index %s was built by an older version and is rebuilt from the music folder\n",
                 folder_.c_str());
}

bool LmdbIndexStore::hasPath(const std::string& path) {
  std::shared_lock lock(swap_);
  Transaction txn(env_, MDB_RDONLY);
  MDB_val key = value(path.data(), path.size()), data;
  return mdb_get(txn.get(), paths_, &key, &data) == MDB_SUCCESS;
}

std::vector<uint32_t> IndexStore::addSongs(std::vector<NewSong> songs) {
  std::vector<uint32_t> ids;
  for (NewSong& s : songs) {
    if (s.song.path.empty() || hasPath(s.song.path)) {
      ids.push_back(0);
      continue;
    }
    ids.push_back(addSong(std::move(s.song), std::move(s.postings)));
  }
  return ids;
}

uint32_t LmdbIndexStore::addSong(SongRecord song, std::vector<Posting> postings) {
  std::vector<NewSong> one;
  one.push_back({std::move(song), std::move(postings)});
  std::shared_lock lock(swap_);
  Transaction txn(env_, 0);
  const uint32_t id = fileSongs(txn.get(), one, true).front();
  txn.commit();
  Transaction merge(env_, 0);
  if (mergeIsDue(merge.get())) {
    mergeRecent(merge.get());
    merge.commit();
  }
  return id;
}

std::vector<uint32_t> LmdbIndexStore::addSongs(std::vector<NewSong> songs) {
  std::vector<uint32_t> ids;
  std::shared_lock lock(swap_);
  {
    Transaction txn(env_, 0);
    ids = fileSongs(txn.get(), songs, false);
    txn.commit();
  }
  // LMDB hands out the pages a commit freed only to the write after the next one: the merge, when it
  // is due, or else a small commit between two batches lets the next batch reuse the pages the last
  // one freed.
  if (!songs.empty()) {
    Transaction txn(env_, 0);
    if (mergeIsDue(txn.get())) mergeRecent(txn.get());
    else writeCounter(txn.get(), meta_, kNextIdKey, readCounter(txn.get(), meta_, kNextIdKey));
    txn.commit();
  }
  return ids;
}

std::vector<uint32_t> LmdbIndexStore::fileSongs(MDB_txn* txn, std::vector<NewSong>& songs, bool strict) {
  std::vector<uint32_t> ids;
  uint32_t id = readCounter(txn, meta_, kNextIdKey);
  uint32_t nextPlace = readCounter(txn, meta_, kNextFrameKey);
  // The postings of all songs as (key, global place), so that they are written in key order.
  std::vector<uint64_t> all;
  size_t total = 0;
  for (const NewSong& s : songs) total += s.postings.size();
  all.reserve(total);
  for (NewSong& s : songs) {
    SongRecord& song = s.song;
    if (song.path.empty() || song.path.size() > 400) {
      if (strict) throw IndexError("unusable path: " + song.path);
      ids.push_back(0);
      continue;
    }
    MDB_val pathKey = value(song.path.data(), song.path.size()), existing;
    // Paths filed earlier in this transaction are seen here too.
    if (mdb_get(txn, paths_, &pathKey, &existing) == MDB_SUCCESS) {
      if (strict) throw IndexError("already indexed: " + song.path);
      ids.push_back(0);
      continue;
    }
    if (uint64_t{nextPlace} + song.placeCount >= UINT32_MAX) throw IndexError("the index is full");
    song.id = ++id;
    song.firstPlace = nextPlace;
    // A song's places all lie after those of earlier songs, so each of its postings goes at the end of
    // its key's list: the cost is that of the song's own postings.
    for (const Posting& p : s.postings)
      all.push_back(uint64_t{p.key} << 32 | (song.firstPlace + std::min(p.place, song.placeCount)));
    std::vector<Posting>().swap(s.postings);
    std::string record = encodeSong(song);
    MDB_val idKey = value(&song.id, sizeof song.id), data = value(record.data(), record.size());
    check(mdb_put(txn, songs_, &idKey, &data, 0), "add song");
    MDB_val idValue = value(&song.id, sizeof song.id);
    check(mdb_put(txn, paths_, &pathKey, &idValue, 0), "add path");
    // One spare place between songs keeps a time offset from reaching across into the next song.
    nextPlace = song.firstPlace + song.placeCount + 1;
    ids.push_back(song.id);
  }
  // Equal postings (phases given that fall on one place, or places clamped to the song's end) are kept once.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  MDB_cursor* cursor = nullptr;
  check(mdb_cursor_open(txn, recent_, &cursor), "open cursor");
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> closer(cursor, mdb_cursor_close);
  for (uint64_t posting : all) {
    const uint32_t key = static_cast<uint32_t>(posting >> 32);
    const uint32_t global = static_cast<uint32_t>(posting);
    MDB_val k = value(&key, sizeof key), v = value(&global, sizeof global);
    check(mdb_cursor_put(cursor, &k, &v, MDB_APPENDDUP), "add postings");
  }
  closer.reset();
  writeCounter(txn, meta_, kNextIdKey, id);
  writeCounter(txn, meta_, kNextFrameKey, nextPlace);
  return ids;
}

uint64_t LmdbIndexStore::postingCount(MDB_txn* txn, MDB_dbi table) {
  MDB_stat st{};
  check(mdb_stat(txn, table, &st), "count postings");
  return st.ms_entries;
}

bool LmdbIndexStore::mergeIsDue(MDB_txn* txn) {
  const uint64_t recent = postingCount(txn, recent_);
  return recent > 0 && recent * kMergeShare >= postingCount(txn, postings_);
}

void LmdbIndexStore::mergeRecent(MDB_txn* txn) {
  MDB_cursor* from = nullptr;
  MDB_cursor* to = nullptr;
  check(mdb_cursor_open(txn, recent_, &from), "open cursor");
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> closeFrom(from, mdb_cursor_close);
  check(mdb_cursor_open(txn, postings_, &to), "open cursor");
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> closeTo(to, mdb_cursor_close);
  // A key's recent list goes in a page of frames at a time, each block with one search of the main
  // table (copied first: the block is a view into a page of this transaction).
  std::vector<uint32_t> block;
  MDB_val key, data;
  int rc = mdb_cursor_get(from, &key, &data, MDB_FIRST);
  for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(from, &key, &data, MDB_NEXT_NODUP)) {
    for (int got = mdb_cursor_get(from, &key, &data, MDB_GET_MULTIPLE); got == MDB_SUCCESS;
         got = mdb_cursor_get(from, &key, &data, MDB_NEXT_MULTIPLE)) {
      block.resize(data.mv_size / sizeof(uint32_t));
      std::memcpy(block.data(), data.mv_data, block.size() * sizeof(uint32_t));
      MDB_val frames[2] = {value(block.data(), sizeof(uint32_t)), value(nullptr, block.size())};
      check(mdb_cursor_put(to, &key, frames, MDB_MULTIPLE | MDB_APPENDDUP), "merge postings");
    }
  }
  if (rc != MDB_NOTFOUND) check(rc, "read recent postings");
  closeFrom.reset();
  check(mdb_drop(txn, recent_, 0), "empty recent postings");
}

std::vector<SongRecord> LmdbIndexStore::songs(uint32_t firstId) {
  std::vector<SongRecord> out;
  std::shared_lock lock(swap_);
  Transaction txn(env_, MDB_RDONLY);
  MDB_cursor* cursor = nullptr;
  check(mdb_cursor_open(txn.get(), songs_, &cursor), "open cursor");
  MDB_val key = value(&firstId, sizeof firstId), data;
  for (int rc = mdb_cursor_get(cursor, &key, &data, MDB_SET_RANGE); rc == MDB_SUCCESS;
       rc = mdb_cursor_get(cursor, &key, &data, MDB_NEXT)) {
    SongRecord song;
    if (key.mv_size != sizeof song.id || !decodeSong(data, song)) continue;
    std::memcpy(&song.id, key.mv_data, sizeof song.id);
    out.push_back(std::move(song));
  }
  mdb_cursor_close(cursor);
  return out;
}

size_t LmdbIndexStore::songCount() {
  std::shared_lock lock(swap_);
  Transaction txn(env_, MDB_RDONLY);
  return readCounter(txn.get(), meta_, kNextIdKey);
}

uint64_t LmdbIndexStore::generation() {
  std::shared_lock lock(swap_);
  MDB_envinfo info{};
  if (env_) mdb_env_info(env_, &info);
  return generationBase_ + info.me_last_txnid;
}

uint64_t LmdbIndexStore::sizeOnDisk() {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    if (entry.path().filename() != "data.mdb") continue;
    struct stat st {};
    // Allocated blocks, since the data file is sparse up to its high-water mark.
    if (::stat(entry.path().c_str(), &st) == 0) total += std::min<uint64_t>(st.st_size, uint64_t(st.st_blocks) * 512);
  }
  return total;
}

void PostingReader::postingsWithin(uint32_t key, uint32_t low, uint32_t high, std::vector<uint32_t>& out) {
  PostingList list;
  postings({&key, 1}, {&list, 1});
  const uint32_t* end = list.frames + list.count;
  for (const uint32_t* at = std::lower_bound(list.frames, end, low); at != end && *at <= high; ++at) out.push_back(*at);
}

class LmdbIndexStore::LmdbReader final : public PostingReader {
  // The keys of the last counts(), ascending, with where their lists lie in the map (valid while the
  // snapshot is; empty where a table lacks the key).
  struct Found {
    uint32_t key;
    uint32_t place;  // in that call's keys
    MDB_val lists[2] = {{0, nullptr}, {0, nullptr}};
    bool whole = true;  // both lists are in lists
  };
 public:
  explicit LmdbReader(LmdbIndexStore& store) : store_(store) {
    std::shared_lock lock(store_.swap_);
    openTransaction();
    std::lock_guard readers(store_.readersMutex_);
    store_.readers_.insert(this);
  }
  ~LmdbReader() override {
    std::shared_lock lock(store_.swap_);
    closeTransaction();
    std::lock_guard readers(store_.readersMutex_);
    store_.readers_.erase(this);
  }

  // By the swap for the compacted copy, which holds the store's swap lock exclusively.
  void closeTransaction() {
    found_.clear();
    for (MDB_cursor*& cursor : cursors_) {
      if (cursor) mdb_cursor_close(cursor);
      cursor = nullptr;
    }
    if (txn_) mdb_txn_abort(txn_);
    txn_ = nullptr;
  }

  void refresh() override {
    std::shared_lock lock(store_.swap_);
    found_.clear();
    if (!txn_) return openTransaction();
    mdb_txn_reset(txn_);
    check(mdb_txn_renew(txn_), "renew read");
    for (MDB_cursor* cursor : cursors_)
      if (cursor) check(mdb_cursor_renew(txn_, cursor), "renew cursor");
  }

  // A key's count is that of its main list and its recent one. The keys are looked up in ascending
  // order: a cursor finds a key in the leaf page it already holds without descending from the root, and
  // a batch's keys often share leaves. Where a key's whole list came with its count (a list short
  // enough to sit in one page), it is noted, so that postings() for it needs no second search.
  void counts(std::span<const uint32_t> keys, std::span<size_t> out) override {
    std::shared_lock lock(store_.swap_);
    if (!txn_) openTransaction();
    const size_t n = std::min(keys.size(), out.size());
    found_.clear();
    for (size_t i = 0; i < n; ++i) found_.push_back({keys[i], static_cast<uint32_t>(i)});
    std::sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
    for (Found& f : found_) {
      size_t total = 0;
      for (int c = 0; c < 2; ++c) {
        MDB_cursor* cursor = cursors_[c];
        MDB_val k = value(&f.key, sizeof f.key), data;
        if (!cursor || mdb_cursor_get(cursor, &k, &data, MDB_SET_KEY) != MDB_SUCCESS) continue;
        size_t count = 0;
        mdb_cursor_count(cursor, &count);
        total += count;
        if (mdb_cursor_get(cursor, &k, &data, MDB_GET_MULTIPLE) == MDB_SUCCESS && data.mv_size == count * sizeof(uint32_t))
          f.lists[c] = data;
        else
          f.whole = false;  // more than one page: read again when asked
      }
      out[f.place] = total;
    }
  }

  // A key's list is its main list followed by its recent one, whose frames all come later.
  void postings(std::span<const uint32_t> keys, std::span<PostingList> out) override {
    // All lists go into one buffer (LMDB hands out a page of sorted duplicates at a time), and the
    // views are made once the buffer no longer moves.
    std::shared_lock lock(store_.swap_);
    if (!txn_) openTransaction();
    frames_.clear();
    ends_.clear();
    for (size_t i = 0; i < keys.size() && i < out.size(); ++i) {
      if (const Found* f = counted(keys[i])) {
        for (const MDB_val& list : f->lists) append(list);
      } else {
        for (MDB_cursor* cursor : cursors_)
          if (cursor) appendList(cursor, keys[i]);
      }
      ends_.push_back(frames_.size());
    }
    size_t begin = 0;
    for (size_t i = 0; i < ends_.size(); ++i) {
      out[i] = {frames_.data() + begin, ends_[i] - begin};
      begin = ends_[i];
    }
  }

  // Seeks to the first frame from low among the key's sorted duplicates and steps on to high, in
  // the main list and then in the recent one (whose frames all come later).
  void postingsWithin(uint32_t key, uint32_t low, uint32_t high, std::vector<uint32_t>& out) override {
    std::shared_lock lock(store_.swap_);
    if (!txn_) openTransaction();
    for (MDB_cursor* cursor : cursors_) {
      if (!cursor) continue;
      MDB_val k = value(&key, sizeof key), data = value(&low, sizeof low);
      for (int rc = mdb_cursor_get(cursor, &k, &data, MDB_GET_BOTH_RANGE); rc == MDB_SUCCESS;
           rc = mdb_cursor_get(cursor, &k, &data, MDB_NEXT_DUP)) {
        uint32_t frame = 0;
        std::memcpy(&frame, data.mv_data, sizeof frame);
        if (frame > high) break;
        out.push_back(frame);
      }
    }
  }

 private:
  // A key of the last counts() whose lists both came whole with it (empty ones too), or null.
  const Found* counted(uint32_t key) const {
    auto it = std::lower_bound(found_.begin(), found_.end(), key, [](const Found& f, uint32_t k) { return f.key < k; });
    return it != found_.end() && it->key == key && it->whole ? &*it : nullptr;
  }

  void append(const MDB_val& data) {
    const size_t n = data.mv_size / sizeof(uint32_t);
    if (n == 0) return;
    const size_t at = frames_.size();
    frames_.resize(at + n);
    std::memcpy(frames_.data() + at, data.mv_data, n * sizeof(uint32_t));
  }

  void appendList(MDB_cursor* cursor, uint32_t key) {
    MDB_val k = value(&key, sizeof key), data;
    if (mdb_cursor_get(cursor, &k, &data, MDB_SET_KEY) != MDB_SUCCESS) return;
    for (int rc = mdb_cursor_get(cursor, &k, &data, MDB_GET_MULTIPLE); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(cursor, &k, &data, MDB_NEXT_MULTIPLE))
      append(data);
  }

  // A snapshot of the store's environment of the moment (the swap lock held).
  void openTransaction() {
    if (!store_.env_) throw IndexError("the index is closed: its compacted copy could not be opened");
    check(mdb_txn_begin(store_.env_, nullptr, MDB_RDONLY, &txn_), "begin read");
    const MDB_dbi tables[2] = {store_.postings_, store_.recent_};
    for (int i = 0; i < (store_.hasRecent_ ? 2 : 1); ++i) {
      int rc = mdb_cursor_open(txn_, tables[i], &cursors_[i]);
      if (rc != MDB_SUCCESS) closeTransaction();
      check(rc, "open cursor");
    }
  }

  LmdbIndexStore& store_;
  MDB_txn* txn_ = nullptr;
  MDB_cursor* cursors_[2] = {nullptr, nullptr};  // main and recent postings
  std::vector<uint32_t> frames_;
  std::vector<size_t> ends_;
  std::vector<Found> found_;
};

std::unique_ptr<PostingReader> LmdbIndexStore::openReader() { return std::make_unique<LmdbReader>(*this); }

void LmdbIndexStore::closeReaders() {
  std::lock_guard readers(readersMutex_);
  for (LmdbReader* reader : readers_) reader->closeTransaction();
}

}  // namespace soniqa::service
