// Indexing a folder while the service answers: one thread adds the folder's audio files to the index
// (the store takes one writer beside any number of readers), and its progress can be read at any time,
// for the service's home page.
#pragma once

#include "service/IndexStore.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace soniqa::service {

struct IndexProgress {
  enum class State { Idle, Counting, Indexing, Done };
  State state = State::Idle;
  std::string folder;
  size_t total = 0;     // audio files found
  size_t done = 0;      // files looked at so far
  int added = 0;
  int skipped = 0;
  int failed = 0;
  std::string current;  // the last file's line
};

class BackgroundIndexer {
 public:
  explicit BackgroundIndexer(IndexStore& store);
  ~BackgroundIndexer();  // waits for the thread (which stops after the file it is on)
  BackgroundIndexer(const BackgroundIndexer&) = delete;
  BackgroundIndexer& operator=(const BackgroundIndexer&) = delete;

  // Starts indexing a folder; false when a run is already going.
  bool start(const std::string& folder);
  IndexProgress progress() const;
  // Waits for the run to end.
  void wait();

 private:
  void run(std::string folder);

  IndexStore& store_;
  mutable std::mutex mutex_;
  IndexProgress progress_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The progress as a paragraph of the home page (empty when nothing was indexed in the background).
std::string progressHtml(const IndexProgress& progress);

}  // namespace soniqa::service
