// What the LMDB index store's files share: the names of its tables and records, the sizes it works
// with, and small helpers over LMDB's calls. Only for service/IndexStore*.cpp.
#pragma once

#include <fcntl.h>
#include <lmdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "service/IndexStore.h"

namespace soniqa::service::lmdbstore {

// 64 GiB of address space (some 30000 hours of indexed music); the file only grows as data is written.
inline constexpr size_t kMapSize = size_t{1} << 36;
inline const char* const kNextFrameKey = "next-frame";
inline const char* const kNextIdKey = "next-id";
// Which keys the postings are filed under. An index of other keys answers nothing with this matcher,
// so it is emptied on opening for writing and its music indexed again.
inline const char* const kKeySchemeKey = "key-scheme";
// The postings' places are quarter frames (whole frames before this mark).
inline const char* const kKeyScheme = "code-triples-quarter-frames";
// The table of an older layout: one packed array of frames per key, rewritten whole at each addition.
inline const char* const kPackedPostings = "postings";
inline const char* const kPostings = "posting-lists";
// The postings of the songs added since the last merge, filed apart: a batch's postings fall on keys
// all over the index, and each page they touch is rewritten, so a batch costs as much as the table it
// goes into is large. Here that table is small; it is merged into the main one once it holds a
// quarter as many postings, so a merge, which rewrites the main table, comes after additions in
// proportion to the index. Its frames follow all those of the main table: a key's list is its main
// list followed by its recent list.
inline const char* const kRecentPostings = "recent-posting-lists";
inline constexpr uint64_t kMergeShare = 4;
inline constexpr unsigned kPostingFlags = MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP;
// The size of the index when it was last compacted, in pages, with its number of postings then.
inline const char* const kCompactedAtKey = "compacted-at";
// Past this many times the size its postings would take compacted, the index is compacted; the few
// pages any commit adds keep a small index from being compacted over and over.
inline constexpr double kTidyGrowth = 1.3;
inline constexpr double kTidySlackPages = 64;
// Where the compacted copy is written before it replaces the index.
inline const char* const kCompactingFolder = "compacting";
// Every store that has the index open holds a shared lock on this file; a swap takes it exclusively.
inline const char* const kUsersLockFile = "users.lock";

// Open-file-description locks: held per store, not per process, and not dropped when another
// descriptor of the file is closed.
inline bool setUsersLock(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0)
    if (errno != EINTR) return false;
  return true;
}

inline void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

inline void check(int rc, const char* what) {
  if (rc != MDB_SUCCESS) throw IndexError(std::string(what) + ": " + mdb_strerror(rc));
}

inline MDB_val value(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }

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

}  // namespace soniqa::service::lmdbstore
