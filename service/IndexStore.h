// The service's index of reference songs behind a narrow interface: put the postings of a song with its
// record, get the postings of a batch of keys, read the song records. The embedded LMDB store below is
// the default; a store spread over many machines can be another implementation (docs/SCALING.md).
//
// Every reference place of every song has its own number in one global space: a song occupies
// the places [firstPlace, firstPlace + placeCount). A place is a quarter of a frame (hop): the songs
// are fingerprinted at four hop phases, and an anchor's place keeps its phase (kPlacesPerFrame). A
// posting is such a number, four bytes, filed under a key of codes (see Matcher.h). Four bytes of
// quarter frames address some 6,900 hours of music.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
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

// Places per frame of the global frame space.
inline constexpr uint32_t kPlacesPerFrame = 4;

struct SongRecord {
  uint32_t id = 0;
  uint32_t firstPlace = 0;
  uint32_t placeCount = 0;
  std::string title;
  std::string artist;
  std::string album;
  std::string path;
};

// One reference posting to add: the key and the place within the song.
struct Posting {
  uint32_t key;
  uint32_t place;
};

// A song to add with its postings (places within the song).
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
  // Called after a run of additions: gives back the room the additions left in the store (pages
  // split half full, pages freed by the commits) when it has grown large. Readers open meanwhile
  // keep working. Returns whether the store was rewritten; the default keeps nothing to give back.
  virtual bool tidy() { return false; }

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
//   recent    the same for the songs added since the recent postings were last merged into the main
//             ones (a key's list is its main list followed by its recent one)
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
  // Compacts in place (see compact) when the index has grown past 1.3 times the size it would have
  // compacted: estimated from the size and posting count of its last compaction, and always for an
  // index never compacted. Otherwise merges the recent postings into the main lists.
  bool tidy() override;

  // Bytes the index occupies on disk.
  uint64_t sizeOnDisk();
  // Writes a compacted copy (free pages left out, every table written anew in key order so that its
  // pages are full) into a folder that holds no index yet; for shipping an index after many
  // additions. Throws IndexError.
  void compactInto(const std::string& folder);
  // Replaces the index by its compacted copy: the copy is written beside it and renamed over its data
  // file, so that a crash leaves one of the two whole. Readers of this store move to the copy at
  // their next call. Left undone (false) when another store, in this process or another, has the
  // index open, or it changed while the copy was made. Throws IndexError.
  bool compact();

 private:
  class LmdbReader;
  void openEnvironment(bool write);
  void closeEnvironment();
  // Ends the open readers' transactions, for a swap; they start again on the copy.
  void closeReaders();
  // Copies a snapshot into the folder; returns the snapshot's transaction number.
  uint64_t writeCompactedCopy(const std::string& folder);
  // The lock that tells whether other stores have the index open (shared while open, exclusive to swap).
  void lockUsers(bool write);
  bool lockUsersExclusively();
  void unlockUsersExclusively();
  void convertPackedPostings(MDB_txn* txn);
  enum class KeyScheme { Current, Unmarked, Older };  // Unmarked: no mark and no song yet
  KeyScheme keyScheme(MDB_txn* txn);
  void clearOlderKeys(MDB_txn* txn);
  // Files the songs in the open transaction; with strict, a song that cannot be added throws.
  std::vector<uint32_t> fileSongs(MDB_txn* txn, std::vector<NewSong>& songs, bool strict);
  uint64_t postingCount(MDB_txn* txn, MDB_dbi table);
  // Whether the recent postings have grown to a share of the main ones that makes merging them due.
  bool mergeIsDue(MDB_txn* txn);
  // Appends the recent postings to the main lists and empties the recent table.
  void mergeRecent(MDB_txn* txn);
  uint64_t allPostings(MDB_txn* txn);
  // Writes the main and recent postings as one table of the compacted copy, in key order.
  void copyPostings(MDB_txn* read, MDB_txn* write);

  MDB_env* env_ = nullptr;
  MDB_dbi songs_ = 0, paths_ = 0, postings_ = 0, recent_ = 0, meta_ = 0;
  bool hasRecent_ = false;  // an index of an earlier version opened read-only has no recent table
  std::string folder_;
  bool write_ = false;
  int usersLock_ = -1;
  // Held shared by every use of the environment, exclusively while it is swapped for its compacted copy.
  std::shared_mutex swap_;
  // Readers whose transactions the swap ends (each opens a new one at its next call).
  std::mutex readersMutex_;
  std::set<LmdbReader*> readers_;
  // The generation goes on counting from where it stood before a swap (the copy counts anew).
  uint64_t generationBase_ = 0;
};

}  // namespace soniqa::service
