// Compaction of the LMDB index store: a copy written in key order with every page full, and that
// copy put in the index's place while the running service goes on reading.
#include "service/IndexStore.h"
#include "service/LmdbSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

namespace soniqa::service {

using namespace lmdbstore;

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
    closeReaders();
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
