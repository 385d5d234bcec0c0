// An index store that passes everything to another one and counts how many song records were read,
// so that a test can see which requests read the whole song table.
#pragma once

#include "service/IndexStore.h"

namespace soniqa::service::testing {

class CountingStore : public IndexStore {
 public:
  explicit CountingStore(IndexStore& inner) : inner_(inner) {}
  uint32_t addSong(SongRecord song, std::vector<Posting> postings) override {
    return inner_.addSong(std::move(song), std::move(postings));
  }
  bool hasPath(const std::string& path) override { return inner_.hasPath(path); }
  std::vector<SongRecord> songs(uint32_t firstId) override {
    auto songs = inner_.songs(firstId);
    recordsRead += songs.size();
    return songs;
  }
  size_t songCount() override { return inner_.songCount(); }
  uint64_t generation() override { return inner_.generation(); }
  std::unique_ptr<PostingReader> openReader() override { return inner_.openReader(); }

  size_t recordsRead = 0;

 private:
  IndexStore& inner_;
};

}  // namespace soniqa::service::testing
