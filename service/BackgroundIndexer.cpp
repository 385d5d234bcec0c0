/*
 * Indexes a folder on a thread of its own and turns the progress into HTML. start() resets
 * progress_ and launches run(), which lists the files, hands them to indexPaths and counts each
 * reported line; progress() copies the result out under the same mutex. The destructor sets stop_
 * and joins: the next report then throws Stopped, which unwinds the indexing loop.
 */
#include "service/BackgroundIndexer.h"

#include "service/Indexer.h"
#include "service/WebServer.h"

namespace soniqa::service {

namespace {

// Thrown from the progress report to leave the indexing loop when the service stops.
struct Stopped {};

}  // namespace

BackgroundIndexer::BackgroundIndexer(IndexStore& store) : store_(store) {}

BackgroundIndexer::~BackgroundIndexer() {
  stop_ = true;
  wait();
}

bool BackgroundIndexer::start(const std::string& folder) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || progress_.state == IndexProgress::State::Counting ||
      progress_.state == IndexProgress::State::Indexing)
    return false;
  // Set under the lock before the thread exists, so a reader never sees the counts of an earlier
  // run beside the new folder.
  progress_ = IndexProgress{};
  progress_.state = IndexProgress::State::Counting;
  progress_.folder = folder;
  thread_ = std::thread([this, folder] { run(folder); });
  return true;
}

IndexProgress BackgroundIndexer::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

void BackgroundIndexer::wait() {
  if (thread_.joinable()) thread_.join();
}

void BackgroundIndexer::run(std::string folder) {
  // One walk of the folder: its files are counted for the page and then indexed as a list.
  const std::vector<std::string> files = audioFilesOf({folder});
  const size_t total = files.size();
  {
    // The folder walk above runs without the lock, so progress() can answer during a long count.
    std::lock_guard lock(mutex_);
    progress_.total = total;
    progress_.state = IndexProgress::State::Indexing;
  }
  auto report = [this](const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      ++progress_.done;
      // The outcome is read from the start of the line: "added " and "already indexed" have to
      // match the wording of indexPaths, and any other line counts as failed.
      if (line.rfind("added ", 0) == 0) ++progress_.added;
      else if (line.rfind("already indexed", 0) == 0) ++progress_.skipped;
      else ++progress_.failed;
      progress_.current = line;
    }
    // Tested after the file has been counted and the lock released, so the totals include the last
    // file.
    if (stop_) throw Stopped{};
  };
  try {
    indexPaths(store_, files, defaultHopPhases(), report);
  } catch (const Stopped&) {
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    progress_.current = e.what();
  }
  // Reached after a stop or an exception from indexPaths as well, so Done means ended, not
  // complete.
  std::lock_guard lock(mutex_);
  progress_.state = IndexProgress::State::Done;
}

// Folder and file names may hold "<" or "&", so both are escaped before they enter the page. Only
// the Indexing state asks the browser to reload, so the reloading ends with the run.
std::string progressHtml(const IndexProgress& p) {
  using State = IndexProgress::State;
  if (p.state == State::Idle) return {};
  const std::string counts = std::to_string(p.added) + " added, " + std::to_string(p.skipped) +
                             " already indexed, " + std::to_string(p.failed) + " not readable";
  std::string html = "<p id=\"indexing\">";
  switch (p.state) {
    case State::Counting: html += "Looking for music in " + escapeHtml(p.folder) + " ..."; break;
    case State::Indexing:
      html += "Indexing " + escapeHtml(p.folder) + ": " + std::to_string(p.done) + " of " + std::to_string(p.total) +
              " files (" + counts + ").";
      if (!p.current.empty()) html += "<br>\n" + escapeHtml(p.current);
      html += "<meta http-equiv=\"refresh\" content=\"5\">";  // the page follows the progress
      break;
    case State::Done:
      html += "Indexed " + escapeHtml(p.folder) + ": " + std::to_string(p.done) + " files (" + counts + ").";
      break;
    case State::Idle: break;
  }
  return html + "</p>\n";
}

}  // namespace soniqa::service
