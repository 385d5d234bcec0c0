#include "service/IndexStore.h"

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

namespace {

// 64 GiB of address space (some 30000 hours of indexed music); the file only grows as data is written.
constexpr size_t kMapSize = size_t{1} << 36;
const char* const kNextFrameKey = "next-frame";
const char* const kNextIdKey = "next-id";
// Which keys the postings are filed under. An index of other keys answers nothing with this matcher,
// so it is emptied on opening for writing and its music indexed again.
const char* const kKeySchemeKey = "key-scheme";
const char* const kKeyScheme = "code-triples";
// The table of an older layout: one packed array of frames per key, rewritten whole at each addition.
const char* const kPackedPostings = "postings";
const char* const kPostings = "posting-lists";
// The postings of the songs added since the last merge, filed apart: a batch's postings fall on keys
// all over the index, and each page they touch is rewritten, so a batch costs as much as the table it
// goes into is large. Here that table is small; it is merged into the main one once it holds a
// quarter as many postings, so a merge, which rewrites the main table, comes after additions in
// proportion to the index. Its frames follow all those of the main table: a key's list is its main
// list followed by its recent list.
const char* const kRecentPostings = "recent-posting-lists";
constexpr uint64_t kMergeShare = 4;
constexpr unsigned kPostingFlags = MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP;
// The size of the index when it was last compacted, in pages, with its number of postings then.
const char* const kCompactedAtKey = "compacted-at";
// Past this many times the size its postings would take compacted, the index is compacted; the few
// pages any commit adds keep a small index from being compacted over and over.
constexpr double kTidyGrowth = 1.3;
constexpr double kTidySlackPages = 64;
// Where the compacted copy is written before it replaces the index.
const char* const kCompactingFolder = "compacting";
// Every store that has the index open holds a shared lock on this file; a swap takes it exclusively.
const char* const kUsersLockFile = "users.lock";

// Open-file-description locks: held per store, not per process, and not dropped when another
// descriptor of the file is closed.
bool setUsersLock(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0)
    if (errno != EINTR) return false;
  return true;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void check(int rc, const char* what) {
  if (rc != MDB_SUCCESS) throw IndexError(std::string(what) + ": " + mdb_strerror(rc));
}

MDB_val value(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }

// A write or read transaction that aborts unless committed.
class Transaction {
 public:
  Transaction(MDB_env* env, unsigned flags) {
    // No environment: a swap for the compacted copy failed to open the copy.
    if (!env) throw IndexError("the index is closed: its compacted copy could not be opened");
    check(mdb_txn_begin(env, nullptr, flags, &txn_), "begin transaction");
  }
  ~Transaction() {
    if (txn_) mdb_txn_abort(txn_);
  }
  void commit() {
    int rc = mdb_txn_commit(txn_);
    txn_ = nullptr;
    check(rc, "commit");
  }
  MDB_txn* get() const { return txn_; }

 private:
  MDB_txn* txn_ = nullptr;
};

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
  out.append(reinterpret_cast<const char*>(&song.firstFrame), sizeof song.firstFrame);
  out.append(reinterpret_cast<const char*>(&song.frameCount), sizeof song.frameCount);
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
  std::memcpy(&song.firstFrame, p, 4);
  std::memcpy(&song.frameCount, p + 4, 4);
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
  uint32_t nextFrame = readCounter(txn, meta_, kNextFrameKey);
  // The postings of all songs as (key, global frame), so that they are written in key order.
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
    if (uint64_t{nextFrame} + song.frameCount >= UINT32_MAX) throw IndexError("the index is full");
    song.id = ++id;
    song.firstFrame = nextFrame;
    // A song's frames all lie after those of earlier songs, so each of its postings goes at the end of
    // its key's list: the cost is that of the song's own postings.
    for (const Posting& p : s.postings)
      all.push_back(uint64_t{p.key} << 32 | (song.firstFrame + std::min(p.frame, song.frameCount)));
    std::vector<Posting>().swap(s.postings);
    std::string record = encodeSong(song);
    MDB_val idKey = value(&song.id, sizeof song.id), data = value(record.data(), record.size());
    check(mdb_put(txn, songs_, &idKey, &data, 0), "add song");
    MDB_val idValue = value(&song.id, sizeof song.id);
    check(mdb_put(txn, paths_, &pathKey, &idValue, 0), "add path");
    // One spare frame between songs keeps a time offset from reaching across into the next song.
    nextFrame = song.firstFrame + song.frameCount + 1;
    ids.push_back(song.id);
  }
  // Equal postings (two hop phases agreeing, or frames clamped to the song's end) are kept once.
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
  writeCounter(txn, meta_, kNextFrameKey, nextFrame);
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

void LmdbIndexStore::compactInto(const std::string& folder) {
  std::shared_lock lock(swap_);
  writeCompactedCopy(folder);
}

uint64_t LmdbIndexStore::writeCompactedCopy(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(folder) / "data.mdb", ec))
    throw IndexError("compact into " + folder + ": it already holds an index");
  // Every table is written anew in key order with appends, so that each page is filled before the
  // next is started (pages filled in any order are split half full and stay about two thirds full).
  MDB_env* out = nullptr;
  check(mdb_env_create(&out), "create environment");
  std::unique_ptr<MDB_env, void (*)(MDB_env*)> closer(out, mdb_env_close);
  mdb_env_set_maxdbs(out, 8);
  mdb_env_set_mapsize(out, kMapSize);
  check(mdb_env_open(out, folder.c_str(), MDB_NOTLS, 0644), ("compact into " + folder).c_str());
  Transaction read(env_, MDB_RDONLY);
  Transaction write(out, 0);
  auto copyTable = [&](const char* name, MDB_dbi from, unsigned flags) {
    MDB_dbi to = 0;
    check(mdb_dbi_open(write.get(), name, flags | MDB_CREATE, &to), "create table");
    MDB_cursor* source = nullptr;
    MDB_cursor* target = nullptr;
    check(mdb_cursor_open(read.get(), from, &source), "open cursor");
    std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> closeSource(source, mdb_cursor_close);
    check(mdb_cursor_open(write.get(), to, &target), "open cursor");
    std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> closeTarget(target, mdb_cursor_close);
    MDB_val key, data;
    for (int rc = mdb_cursor_get(source, &key, &data, MDB_FIRST); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(source, &key, &data, MDB_NEXT_NODUP)) {
      // A key's first value appends the key; its other values append to its list.
      check(mdb_cursor_put(target, &key, &data, MDB_APPEND), ("compact " + std::string(name)).c_str());
      if (!(flags & MDB_DUPSORT)) continue;
      while ((rc = mdb_cursor_get(source, &key, &data, MDB_NEXT_DUP)) == MDB_SUCCESS)
        check(mdb_cursor_put(target, &key, &data, MDB_APPENDDUP), ("compact " + std::string(name)).c_str());
      if (rc != MDB_NOTFOUND) check(rc, "read for compacting");
    }
  };
  copyTable("songs", songs_, MDB_INTEGERKEY);
  copyTable("paths", paths_, 0);
  copyPostings(read.get(), write.get());
  copyTable("meta", meta_, 0);
  write.commit();
  // The copy's size and posting count, for telling later how much additions have spread it out.
  MDB_envinfo info{};
  mdb_env_info(out, &info);
  const uint64_t compactedAt[2] = {uint64_t{info.me_last_pgno} + 1, allPostings(read.get())};
  Transaction mark(out, 0);
  MDB_dbi meta = 0;
  check(mdb_dbi_open(mark.get(), "meta", 0, &meta), "open table meta");
  MDB_val key = value(kCompactedAtKey, std::strlen(kCompactedAtKey)), data = value(compactedAt, sizeof compactedAt);
  check(mdb_put(mark.get(), meta, &key, &data, 0), "write compacted size");
  mark.commit();
  check(mdb_env_sync(out, 1), "sync");
  return mdb_txn_id(read.get());
}

uint64_t LmdbIndexStore::allPostings(MDB_txn* txn) {
  return postingCount(txn, postings_) + (hasRecent_ ? postingCount(txn, recent_) : 0);
}

void LmdbIndexStore::copyPostings(MDB_txn* read, MDB_txn* write) {
  MDB_dbi to = 0;
  check(mdb_dbi_open(write, kPostings, kPostingFlags | MDB_CREATE, &to), "create table");
  MDB_cursor* target = nullptr;
  check(mdb_cursor_open(write, to, &target), "open cursor");
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> closeTarget(target, mdb_cursor_close);
  // The main and the recent postings, key by key: a key's recent list follows its main one.
  struct Source {
    MDB_cursor* cursor = nullptr;
    MDB_val key{}, data{};
    int rc = MDB_NOTFOUND;
    uint32_t current() const {
      uint32_t k;
      std::memcpy(&k, key.mv_data, sizeof k);
      return k;
    }
  };
  Source sources[2];
  const MDB_dbi tables[2] = {postings_, recent_};
  for (int i = 0; i < (hasRecent_ ? 2 : 1); ++i) {
    check(mdb_cursor_open(read, tables[i], &sources[i].cursor), "open cursor");
    sources[i].rc = mdb_cursor_get(sources[i].cursor, &sources[i].key, &sources[i].data, MDB_FIRST);
  }
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> close0(sources[0].cursor, mdb_cursor_close);
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> close1(sources[1].cursor, [](MDB_cursor* c) {
    if (c) mdb_cursor_close(c);
  });
  while (sources[0].rc == MDB_SUCCESS || sources[1].rc == MDB_SUCCESS) {
    uint32_t key = UINT32_MAX;
    for (const Source& s : sources)
      if (s.rc == MDB_SUCCESS) key = std::min(key, s.current());
    // The key's first value appends the key; all others append to its list.
    unsigned flags = MDB_APPEND;
    for (Source& s : sources) {
      if (s.rc != MDB_SUCCESS || s.current() != key) continue;
      int rc = MDB_SUCCESS;
      for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(s.cursor, &s.key, &s.data, MDB_NEXT_DUP)) {
        check(mdb_cursor_put(target, &s.key, &s.data, flags), "compact postings");
        flags = MDB_APPENDDUP;
      }
      if (rc != MDB_NOTFOUND) check(rc, "read for compacting");
      s.rc = mdb_cursor_get(s.cursor, &s.key, &s.data, MDB_NEXT_NODUP);
      if (s.rc != MDB_SUCCESS && s.rc != MDB_NOTFOUND) check(s.rc, "read for compacting");
    }
  }
}

void PostingReader::postingsWithin(uint32_t key, uint32_t low, uint32_t high, std::vector<uint32_t>& out) {
  PostingList list;
  postings({&key, 1}, {&list, 1});
  const uint32_t* end = list.frames + list.count;
  for (const uint32_t* at = std::lower_bound(list.frames, end, low); at != end && *at <= high; ++at) out.push_back(*at);
}

class LmdbIndexStore::LmdbReader final : public PostingReader {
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
    for (MDB_cursor*& cursor : cursors_) {
      if (cursor) mdb_cursor_close(cursor);
      cursor = nullptr;
    }
    if (txn_) mdb_txn_abort(txn_);
    txn_ = nullptr;
  }

  void refresh() override {
    std::shared_lock lock(store_.swap_);
    if (!txn_) return openTransaction();
    mdb_txn_reset(txn_);
    check(mdb_txn_renew(txn_), "renew read");
    for (MDB_cursor* cursor : cursors_)
      if (cursor) check(mdb_cursor_renew(txn_, cursor), "renew cursor");
  }

  // A key's count is that of its main list and its recent one.
  void counts(std::span<const uint32_t> keys, std::span<size_t> out) override {
    std::shared_lock lock(store_.swap_);
    if (!txn_) openTransaction();
    for (size_t i = 0; i < keys.size() && i < out.size(); ++i) {
      out[i] = 0;
      for (MDB_cursor* cursor : cursors_) {
        MDB_val k = value(&keys[i], sizeof keys[i]), data;
        size_t count = 0;
        if (cursor && mdb_cursor_get(cursor, &k, &data, MDB_SET_KEY) == MDB_SUCCESS) mdb_cursor_count(cursor, &count);
        out[i] += static_cast<size_t>(count);
      }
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
      for (MDB_cursor* cursor : cursors_)
        if (cursor) appendList(cursor, keys[i]);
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
  void appendList(MDB_cursor* cursor, uint32_t key) {
    MDB_val k = value(&key, sizeof key), data;
    if (mdb_cursor_get(cursor, &k, &data, MDB_SET_KEY) != MDB_SUCCESS) return;
    for (int rc = mdb_cursor_get(cursor, &k, &data, MDB_GET_MULTIPLE); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(cursor, &k, &data, MDB_NEXT_MULTIPLE)) {
      const size_t n = data.mv_size / sizeof(uint32_t);
      const size_t at = frames_.size();
      frames_.resize(at + n);
      std::memcpy(frames_.data() + at, data.mv_data, n * sizeof(uint32_t));
    }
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
};

std::unique_ptr<PostingReader> LmdbIndexStore::openReader() { return std::make_unique<LmdbReader>(*this); }

bool LmdbIndexStore::tidy() {
  if (!write_) return false;
  {
    std::shared_lock lock(swap_);
    Transaction txn(env_, 0);
    const uint64_t postings = allPostings(txn.get());
    if (postings == 0) return false;
    MDB_envinfo info{};
    mdb_env_info(env_, &info);
    MDB_val key = value(kCompactedAtKey, std::strlen(kCompactedAtKey)), data;
    if (mdb_get(txn.get(), meta_, &key, &data) == MDB_SUCCESS && data.mv_size == 2 * sizeof(uint64_t)) {
      uint64_t compactedAt[2];
      std::memcpy(compactedAt, data.mv_data, sizeof compactedAt);
      const double compactedPages = double(compactedAt[0]) * postings / std::max<uint64_t>(1, compactedAt[1]);
      if (double(info.me_last_pgno) + 1 <= kTidyGrowth * compactedPages + kTidySlackPages) {
        // Not worth a copy: the recent postings go into the main lists, so that a look-up reads one list.
        if (postingCount(txn.get(), recent_) > 0) {
          mergeRecent(txn.get());
          txn.commit();
        }
        return false;
      }
    }
  }
  return compact();
}

bool LmdbIndexStore::compact() {
  if (!write_) throw IndexError("compact " + folder_ + ": the index is open read-only");
  const std::filesystem::path copy = std::filesystem::path(folder_) / kCompactingFolder;
  // No other store may have the index open: it would go on with the file replaced under it.
  if (!lockUsersExclusively()) return false;
  struct Downgrade {
    LmdbIndexStore& store;
    ~Downgrade() { store.unlockUsersExclusively(); }
  } downgrade{*this};
  std::error_code ec;
  std::filesystem::remove_all(copy, ec);
  uint64_t snapshot = 0;
  try {
    std::shared_lock lock(swap_);
    snapshot = writeCompactedCopy(copy.string());
  } catch (...) {
    std::filesystem::remove_all(copy, ec);
    throw;
  }
  {
    std::unique_lock lock(swap_);
    MDB_envinfo info{};
    mdb_env_info(env_, &info);
    // Songs added by another thread while the copy was made are not in it.
    if (info.me_last_txnid != snapshot) {
      std::filesystem::remove_all(copy, ec);
      return false;
    }
    {
      std::lock_guard readers(readersMutex_);
      for (LmdbReader* reader : readers_) reader->closeTransaction();
    }
    closeEnvironment();
    // One rename: a crash leaves either the old file or the copy, each whole.
    const std::filesystem::path data = std::filesystem::path(folder_) / "data.mdb";
    std::filesystem::rename(copy / "data.mdb", data, ec);
    if (!ec) {
      syncFolder(folder_);
      // A program that has the lock file open without this store's lock (a tool) would keep the old
      // file's transaction number in it; the copy starts a lock file of its own.
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(folder_) / "lock.mdb", ignored);
    }
    generationBase_ += info.me_last_txnid;
    openEnvironment(true);
    if (ec) throw IndexError("replace " + data.string() + " by its compacted copy: " + ec.message());
  }
  std::filesystem::remove_all(copy, ec);
  return true;
}

}  // namespace soniqa::service
