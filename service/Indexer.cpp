#include "service/Indexer.h"

#include "identifier/capture/FileSource.h"
#include "identifier/fingerprint/Fingerprint.h"
#include "service/Matcher.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <utility>

namespace soniqa::service {

namespace {

constexpr int kSamplesPerPlace = kHopSize / kPlacesPerFrame;

// The anchors of one hop phase, filed at their places.
struct PhaseAnchors {
  int phaseSamples = 0;
  std::vector<ReferenceAnchor> anchors;
};

int collectAnchor(void* context, int m, const uint8_t* codes, const double*, int frameIndex) {
  if (m != 1 || frameIndex < 0) return 0;
  auto* phase = static_cast<PhaseAnchors*>(context);
  phase->anchors.push_back(
      {referencePlace(static_cast<uint32_t>(frameIndex), phase->phaseSamples), {codes[0], codes[1], codes[2], codes[3]}});
  return 0;
}

bool looksLikeAudio(const std::filesystem::path& path) {
  static const std::set<std::string> extensions = {".ogg", ".oga", ".opus", ".mp3", ".flac", ".wav", ".wv",
                                                   ".m4a", ".aac", ".ape", ".wma", ".mka", ".aif", ".aiff"};
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return extensions.count(ext) > 0;
}


std::string cleanTag(const TagLib::String& text) {
  std::string out = text.to8Bit(true);
  // Tags are one-line texts here; line breaks would break the answer's fields.
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }, ' ');
  auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::vector<std::string> audioFilesOf(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && looksLikeAudio(it->path())) files.push_back(it->path().string());
      }
    } else {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<int> defaultHopPhases() { return {0, 256, 512, 768}; }

uint32_t placesOf(size_t samples) { return static_cast<uint32_t>(samples / kSamplesPerPlace); }

uint32_t referencePlace(uint32_t frame, int phaseSamples) {
  return frame * kPlacesPerFrame + static_cast<uint32_t>(phaseSamples / kSamplesPerPlace);
}

int decodeAudioFile(const std::string& path, std::vector<float>& samples, std::string& error) {
  samples.clear();
  FileSource file;
  int rc = file.open(path, FileSource::Pace::AsFastAsRead);
  if (rc != 0) {
    error = FileSource::errorText(rc);
    return rc;
  }
  // Room for the length the container announces, so that the samples are not copied as they grow;
  // they are resampled straight into place.
  if (int announced = file.length(); announced > 0) samples.reserve(static_cast<size_t>(announced) + kHopSize * 16);
  rc = file.readRest(samples);
  if (rc == 0 && samples.empty()) rc = -1;  // nothing to read, as a read of an empty file reports
  if (rc != 0) {
    samples.clear();
    error = FileSource::errorText(rc);
    return rc;
  }
  return 0;
}

std::vector<ReferenceAnchor> referenceAnchors(const std::vector<float>& samples, const std::vector<int>& phases) {
  // The phases are extracted side by side (the samples are read from memory once) into lists of
  // their own, joined phase after phase.
  std::vector<size_t> offsets;
  for (int phase : phases)
    if (phase >= 0 && static_cast<size_t>(phase) < samples.size()) offsets.push_back(static_cast<size_t>(phase));
  std::vector<PhaseAnchors> perPhase(offsets.size());
  std::vector<void*> contexts;
  for (size_t i = 0; i < offsets.size(); ++i) {
    perPhase[i].phaseSamples = static_cast<int>(offsets[i]);
    contexts.push_back(&perPhase[i]);
  }
  extractFingerprintAtOffsets(samples.data(), samples.size(), offsets, contexts, collectAnchor, 1);
  std::vector<ReferenceAnchor> anchors;
  for (const auto& phase : perPhase) anchors.insert(anchors.end(), phase.anchors.begin(), phase.anchors.end());
  return anchors;
}

std::vector<Posting> postingsOf(const std::vector<ReferenceAnchor>& anchors) {
  std::vector<Posting> postings;
  postings.reserve(anchors.size() * kPostingsPerAnchor);
  for (const ReferenceAnchor& a : anchors) appendReferencePostings(a.codes.data(), a.place, postings);
  return postings;
}

std::vector<Posting> referencePostings(const std::vector<float>& samples, const std::vector<int>& phases) {
  return postingsOf(referenceAnchors(samples, phases));
}

void readTags(const std::string& path, SongRecord& song) {
  TagLib::FileRef file(path.c_str());
  if (!file.isNull() && file.tag()) {
    song.title = cleanTag(file.tag()->title());
    song.artist = cleanTag(file.tag()->artist());
    song.album = cleanTag(file.tag()->album());
  }
  if (song.title.empty()) song.title = std::filesystem::path(path).stem().string();
}

namespace {

struct Decoded {
  int rc = 0;
  std::vector<float> samples;
  std::string error;
};

// Decodes into buffer, whose room is reused: a fresh buffer for each song would have its pages
// faulted in and zeroed by the kernel each time.
Decoded decodeFile(const std::string& path, std::vector<float> buffer) {
  Decoded d;
  d.samples = std::move(buffer);
  d.rc = decodeAudioFile(path, d.samples, d.error);
  return d;
}

}  // namespace

IndexReport indexPaths(IndexStore& store, const std::vector<std::string>& paths, const std::vector<int>& phases,
                       const std::function<void(const std::string&)>& progress, const IndexBatching& batching) {
  IndexReport report;
  std::vector<std::string> files = audioFilesOf(paths);
  for (auto& file : files) {
    std::error_code ec;
    file = std::filesystem::absolute(file, ec).lexically_normal().string();
  }

  // Songs made but not yet committed: they go in with one commit per batch.
  std::vector<NewSong> pending;
  std::vector<double> pendingSeconds;
  size_t pendingPostings = 0;
  auto batchStarted = std::chrono::steady_clock::now();
  auto flush = [&](bool tell) {
    if (pending.empty()) return;
    std::vector<std::string> lines;
    for (const NewSong& s : pending)
      lines.push_back("added " + s.song.path + " (" + s.song.title + " / " + s.song.artist + ")");
    std::vector<std::string> pathsOf;
    for (const NewSong& s : pending) pathsOf.push_back(s.song.path);
    std::vector<double> seconds = std::move(pendingSeconds);
    std::vector<uint32_t> ids;
    std::string failure;
    try {
      ids = store.addSongs(std::move(pending));
    } catch (const IndexError& e) {
      failure = e.what();
      ids.assign(lines.size(), 0);
    }
    pending.clear();
    pendingSeconds.clear();
    pendingPostings = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      std::string line;
      if (ids[i] != 0) {
        ++report.added;
        report.seconds += seconds[i];
        line = lines[i];
      } else if (failure.empty()) {
        ++report.skipped;  // the same file twice among the paths
        line = "already indexed: " + pathsOf[i];
      } else {
        ++report.failed;
        line = failure;
      }
      if (tell && progress) progress(line);
    }
  };

  // The next file is decoded on a second thread while this one is fingerprinted and stored.
  size_t next = 0;
  std::future<Decoded> ahead;
  std::string aheadPath;
  std::vector<float> spare;  // the samples of the song before, for the next decoding to reuse
  auto startNext = [&] {
    // Files already in the index are passed over without decoding.
    while (next < files.size() && store.hasPath(files[next])) {
      ++report.skipped;
      if (progress) progress("already indexed: " + files[next]);
      ++next;
    }
    if (next < files.size()) {
      aheadPath = files[next++];
      ahead = std::async(std::launch::async, decodeFile, aheadPath, std::exchange(spare, {}));
    }
  };

  try {
    startNext();
    while (ahead.valid()) {
      Decoded decoded = ahead.get();
      const std::string path = aheadPath;
      startNext();
      if (decoded.rc != 0 || decoded.samples.size() < kFrameSize) {
        ++report.failed;
        if (progress) progress("cannot read " + path + (decoded.error.empty() ? ": too short" : ": " + decoded.error));
        continue;
      }
      NewSong song;
      song.song.path = path;
      song.song.placeCount = placesOf(decoded.samples.size());
      readTags(path, song.song);
      song.postings = referencePostings(decoded.samples, phases);
      const double seconds = decoded.samples.size() / 44100.0;
      spare = std::move(decoded.samples);
      if (pending.empty()) batchStarted = std::chrono::steady_clock::now();
      pendingPostings += song.postings.size();
      pending.push_back(std::move(song));
      pendingSeconds.push_back(seconds);
      if (pendingPostings >= batching.postings || pending.size() >= batching.songs ||
          std::chrono::steady_clock::now() - batchStarted >= batching.time)
        flush(true);
    }
    flush(true);
  } catch (...) {
    // Stopped from the progress report: what was made still goes in.
    if (ahead.valid()) ahead.wait();
    flush(false);
    throw;
  }
  // The batches split pages half full and left the pages they replaced free: the index is given
  // its compacted size back before the run is reported done.
  if (report.added > 0) {
    try {
      store.tidy();
    } catch (const IndexError& e) {
      std::fprintf(stderr, "soniqa-service: the index stays as the additions left it: %s\n", e.what());
    }
  }
  return report;
}

}  // namespace soniqa::service
