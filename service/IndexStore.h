// The service's index of reference songs, kept in an LMDB environment (one folder):
//   songs     song id -> the song's record (first global frame, frame count, title, artist, album, path)
//   paths     file path -> song id, so a file is indexed once
//   postings  pair key -> the global frames of the reference anchors that carry that pair of codes,
//             one packed array of 4-byte numbers per key, ascending
//   meta      counters
// Every reference frame of every song has its own number in one global frame space: a song occupies
// the frames [firstFrame, firstFrame + frameCount). A posting is such a number, four bytes.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace soniqa::service {

class IndexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SongRecord {
  uint32_t id = 0;
  uint32_t firstFrame = 0;
  uint32_t frameCount = 0;
  std::string title;
  std::string artist;
  std::string album;
  std::string path;
};

// One reference posting to add: the pair key and the frame within the song.
struct Posting {
  uint32_t key;
  uint32_t frame;
};

// A read view of the postings, valid until the next call on the same reader.
struct PostingList {
  const uint32_t* frames = nullptr;
  size_t count = 0;
};

class IndexStore {
 public:
  enum class Mode { ReadOnly, ReadWrite };
  // Opens (and for ReadWrite creates) the index folder. Throws IndexError.
  IndexStore(const std::string& folder, Mode mode);
  ~IndexStore();
  IndexStore(const IndexStore&) = delete;
  IndexStore& operator=(const IndexStore&) = delete;

  // Adds one song with its postings in one transaction. Returns the new song's id. Throws IndexError,
  // also when the path is already indexed.
  uint32_t addSong(SongRecord song, std::vector<Posting> postings);
  bool hasPath(const std::string& path);
  std::vector<SongRecord> songs();
  // Number of the last committed change; a reader compares it to see that songs were added.
  uint64_t generation();
  // Bytes the index occupies on disk.
  uint64_t sizeOnDisk();
  // Writes a compacted copy (free pages left out, pages refilled) into an empty or new folder; for
  // shipping an index after many additions. Throws IndexError.
  void compactInto(const std::string& folder);

  // Reads postings of many keys inside one read transaction. Not thread-safe: one per thread.
  class Reader {
   public:
    explicit Reader(IndexStore& store);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Starts a fresh snapshot (call before a batch of look-ups).
    void refresh();
    // Postings of key; empty when absent. The view lives until the next call.
    PostingList postings(uint32_t key);
    size_t postingCount(uint32_t key);

   private:
    IndexStore& store_;
    MDB_txn* txn_ = nullptr;
    std::vector<uint32_t> gathered_;
  };

 private:
  friend class Reader;
  MDB_env* env_ = nullptr;
  MDB_dbi songs_ = 0, paths_ = 0, postings_ = 0, meta_ = 0;
  std::string folder_;
};

}  // namespace soniqa::service
