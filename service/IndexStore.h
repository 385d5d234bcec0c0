// The service's index of reference songs behind a narrow interface: put the postings of a song with its
// record, get the postings of a batch of keys, read the song records. The embedded LMDB store below is
// the default; a store spread over many machines can be another implementation (docs/SCALING.md).
//
// Every reference frame of every song has its own number in one global frame space: a song occupies
// the frames [firstFrame, firstFrame + frameCount). A posting is such a number, four bytes, filed under
// a key of codes (see Matcher.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct MDB_env MDB_env;
typedef struct MDB_txn MDB_txn;
typedef unsigned int MDB_dbi;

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

// One reference posting to add: the key and the frame within the song.
struct Posting {
  uint32_t key;
  uint32_t frame;
};

// A song to add with its postings (frames within the song).
struct NewSong {
  SongRecord song;
  std::vector<Posting> postings;
};

// A read view of the postings of one key, ascending, valid until the next call on the same reader.
struct PostingList {
  const uint32_t* frames = nullptr;
  size_t count = 0;
};

// Reads postings from one consistent snapshot of the index. One per thread.
class PostingReader {
 public:
  virtual ~PostingReader() = default;
  // Moves to the newest snapshot (call before a batch of look-ups).
  virtual void refresh() = 0;
  // The number of postings of each key.
  virtual void counts(std::span<const uint32_t> keys, std::span<size_t> out) = 0;
  // The postings of each key (empty when absent); the views live until the next call.
  virtual void postings(std::span<const uint32_t> keys, std::span<PostingList> out) = 0;
  // Appends the postings of one key from low to high (both included), ascending. This one reads the
  // whole list; a store that can seek within a list does better.
  virtual void postingsWithin(uint32_t key, uint32_t low, uint32_t high, std::vector<uint32_t>& out);
};

class IndexStore {
 public:
  virtual ~IndexStore() = default;

  // Adds one song with its postings, all or nothing; the song takes the next id and the next frames
  // of the global frame space. Returns the new song's id. Throws IndexError, also when the path is
  // already indexed. Its postings are appended to their lists, but its commit rewrites every page it
  // touched, which in a large index is about one page per posting: add many songs with addSongs.
  virtual uint32_t addSong(SongRecord song, std::vector<Posting> postings) = 0;
  // Adds several songs at once, all or nothing, in the order given: one commit for all of them, which
  // is what keeps a large build's cost per song flat (each commit rewrites every page it touched).
  // A song whose path is unusable, already indexed or earlier in the batch is left out with id 0.
  // Returns the ids; throws IndexError when the store fails (nothing is added then).
  virtual std::vector<uint32_t> addSongs(std::vector<NewSong> songs);
  virtual bool hasPath(const std::string& path) = 0;
  // The song records with ids from firstId on, by id (ids count up from 1 and are never reused).
  virtual std::vector<SongRecord> songs(uint32_t firstId = 1) = 0;
  virtual size_t songCount() = 0;
  // Number of the last committed change; a reader compares it to see that songs were added.
  virtual uint64_t generation() = 0;
  virtual std::unique_ptr<PostingReader> openReader() = 0;

  // A posting reader of a store with look-ups of single keys.
  class Reader {
   public:
    explicit Reader(IndexStore& store) : reader_(store.openReader()) {}
    void refresh() { reader_->refresh(); }
    PostingList postings(uint32_t key) {
      PostingList list;
      reader_->postings({&key, 1}, {&list, 1});
      return list;
    }
    size_t postingCount(uint32_t key) {
      size_t count = 0;
      reader_->counts({&key, 1}, {&count, 1});
      return count;
    }
    PostingReader& batch() { return *reader_; }

   private:
    std::unique_ptr<PostingReader> reader_;
  };
};

// The embedded store, an LMDB environment (one folder):
//   songs     song id -> the song's record (first global frame, frame count, title, artist, album, path)
//   paths     file path -> song id, so a file is indexed once
//   postings  key -> the global frames of the reference anchors that carry that key's codes,
//             sorted duplicates of 4 bytes, so that adding a song appends to each key's list
//   meta      counters, and the key-scheme mark: which keys the postings are filed under
class LmdbIndexStore final : public IndexStore {
 public:
  enum class Mode { ReadOnly, ReadWrite };
  // Opens (and for ReadWrite creates) the index folder. An index written by an older version, with
  // each key's postings in one packed value, is converted when opened for writing. One whose songs were
  // filed under other keys (no key-scheme mark, or another) is emptied when opened for writing, so that
  // its music is indexed again, and refused read-only. Throws IndexError.
  LmdbIndexStore(const std::string& folder, Mode mode);
  ~LmdbIndexStore() override;
  LmdbIndexStore(const LmdbIndexStore&) = delete;
  LmdbIndexStore& operator=(const LmdbIndexStore&) = delete;

  uint32_t addSong(SongRecord song, std::vector<Posting> postings) override;
  std::vector<uint32_t> addSongs(std::vector<NewSong> songs) override;
  bool hasPath(const std::string& path) override;
  std::vector<SongRecord> songs(uint32_t firstId = 1) override;
  size_t songCount() override;
  uint64_t generation() override;
  std::unique_ptr<PostingReader> openReader() override;

  // Bytes the index occupies on disk.
  uint64_t sizeOnDisk();
  // Writes a compacted copy (free pages left out, every table written anew in key order so that its
  // pages are full) into a folder that holds no index yet; for shipping an index after many
  // additions. Throws IndexError.
  void compactInto(const std::string& folder);

 private:
  class LmdbReader;
  void convertPackedPostings(MDB_txn* txn);
  enum class KeyScheme { Current, Unmarked, Older };  // Unmarked: no mark and no song yet
  KeyScheme keyScheme(MDB_txn* txn);
  void clearOlderKeys(MDB_txn* txn);
  // Files the songs in the open transaction; with strict, a song that cannot be added throws.
  std::vector<uint32_t> fileSongs(MDB_txn* txn, std::vector<NewSong>& songs, bool strict);

  MDB_env* env_ = nullptr;
  MDB_dbi songs_ = 0, paths_ = 0, postings_ = 0, meta_ = 0;
  std::string folder_;
};

}  // namespace soniqa::service
