#include "service/Indexer.h"

#include "identifier/capture/FileSource.h"
#include "identifier/fingerprint/Fingerprint.h"
#include "service/Matcher.h"
#include "service/SampleSource.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace soniqa::service {

namespace {

int collectAnchor(void* context, int m, const uint8_t* codes, const double*, int frameIndex) {
  if (m != 1 || frameIndex < 0) return 0;
  static_cast<std::vector<ReferenceAnchor>*>(context)->push_back(
      {static_cast<uint32_t>(frameIndex), {codes[0], codes[1], codes[2], codes[3]}});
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

int decodeAudioFile(const std::string& path, std::vector<float>& samples, std::string& error) {
  samples.clear();
  FileSource file;
  int rc = file.open(path, FileSource::Pace::AsFastAsRead);
  if (rc != 0) {
    error = FileSource::errorText(rc);
    return rc;
  }
  float chunk[kHopSize * 16];
  while (file.isOpen) {
    size_t before = static_cast<size_t>(file.position());
    rc = file.read(static_cast<int>(std::size(chunk)), chunk);
    if (rc == -1 && !samples.empty()) break;  // the file ended exactly at a chunk's end
    if (rc != 0) {
      error = FileSource::errorText(rc);
      return rc;
    }
    samples.insert(samples.end(), chunk, chunk + (static_cast<size_t>(file.position()) - before));
  }
  return 0;
}

std::vector<ReferenceAnchor> referenceAnchors(const std::vector<float>& samples, const std::vector<int>& phases) {
  std::vector<ReferenceAnchor> anchors;
  for (int phase : phases) {
    if (phase < 0 || static_cast<size_t>(phase) >= samples.size()) continue;
    SampleSource source(samples.data() + phase, samples.size() - phase);
    FingerprintOptions options;
    options.nearest = 1;
    extractFingerprint(source, &anchors, collectAnchor, options);
  }
  return anchors;
}

std::vector<Posting> postingsOf(const std::vector<ReferenceAnchor>& anchors) {
  std::vector<Posting> postings;
  postings.reserve(anchors.size() * kPostingsPerAnchor);
  for (const ReferenceAnchor& a : anchors) appendReferencePostings(a.codes.data(), a.frame, postings);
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

IndexReport indexPaths(IndexStore& store, const std::vector<std::string>& paths, const std::vector<int>& phases,
                       const std::function<void(const std::string&)>& progress) {
  IndexReport report;
  for (const auto& file : audioFilesOf(paths)) {
    std::error_code ec;
    std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
    if (store.hasPath(path)) {
      ++report.skipped;
      if (progress) progress("already indexed: " + path);
      continue;
    }
    std::vector<float> samples;
    std::string error;
    if (decodeAudioFile(path, samples, error) != 0 || samples.size() < kFrameSize) {
      ++report.failed;
      if (progress) progress("cannot read " + path + (error.empty() ? ": too short" : ": " + error));
      continue;
    }
    SongRecord song;
    song.path = path;
    song.frameCount = static_cast<uint32_t>(samples.size() / kHopSize);
    readTags(path, song);
    try {
      store.addSong(song, referencePostings(samples, phases));
    } catch (const IndexError& e) {
      ++report.failed;
      if (progress) progress(e.what());
      continue;
    }
    ++report.added;
    report.seconds += samples.size() / 44100.0;
    if (progress) progress("added " + path + " (" + song.title + " / " + song.artist + ")");
  }
  return report;
}

}  // namespace soniqa::service
