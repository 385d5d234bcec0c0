// Adds audio files to the index: each file is decoded to 44100 Hz mono, fingerprinted with the same
// extractor and codebooks as the client at several hop phases (so that a query's onsets, which fall at
// any phase of the song, meet a reference onset at their own phase), and filed under its title, artist
// and album tags.
#pragma once

#include "service/IndexStore.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace soniqa::service {

// Starting offsets, in samples, at which each reference song is fingerprinted: multiples of a place
// (a quarter of the hop), so that each phase's anchors keep their own places.
std::vector<int> defaultHopPhases();

// Decodes an audio file to 44100 Hz mono samples. Returns 0 or the decoder's error (message in error).
int decodeAudioFile(const std::string& path, std::vector<float>& samples, std::string& error);

// One reference anchor: its place within the song (frame x kPlacesPerFrame + its hop phase in places)
// and the nearest code of each segment.
struct ReferenceAnchor {
  uint32_t place;
  std::array<uint8_t, 4> codes;
};

// The places a song of this many samples spans.
uint32_t placesOf(size_t samples);
// The place of a reference anchor at this frame of the hop phase starting at phaseSamples (a phase
// off the grid of places is filed at the place below it).
uint32_t referencePlace(uint32_t frame, int phaseSamples);

// The reference anchors of decoded samples at the given phases (phase after phase).
std::vector<ReferenceAnchor> referenceAnchors(const std::vector<float>& samples, const std::vector<int>& phases);
// The postings that file those anchors in the index.
std::vector<Posting> postingsOf(const std::vector<ReferenceAnchor>& anchors);
// Both in one: the reference postings of decoded samples at the given phases.
std::vector<Posting> referencePostings(const std::vector<float>& samples, const std::vector<int>& phases);

// Title, artist and album from the file's tags; an empty title becomes the file name without its
// extension.
void readTags(const std::string& path, SongRecord& song);

// The files among `paths` and the audio files below the folders among them, in the order they are indexed.
std::vector<std::string> audioFilesOf(const std::vector<std::string>& paths);

struct IndexReport {
  int added = 0;
  int skipped = 0;  // already in the index
  int failed = 0;
  double seconds = 0;  // of audio added
};

// How many songs go into the index with one commit: a commit rewrites every page it touches, so one
// per song would make each addition cost as much as the index is large. A batch is committed when
// it reaches one of these; its songs are answered from then on.
struct IndexBatching {
  size_t postings = size_t{1} << 21;  // about 9 hours of music, 16 MB while it is made
  size_t songs = 1000;
  std::chrono::steady_clock::duration time = std::chrono::seconds(20);
};

// Adds the files, and the audio files below the folders, that are not yet indexed, in batches (an
// interrupted run leaves the batches committed before it), and a run that added songs ends by tidying
// the store (IndexStore::tidy). progress receives one line per file; an exception it throws stops the
// run after the songs made so far are committed.
IndexReport indexPaths(IndexStore& store, const std::vector<std::string>& paths, const std::vector<int>& phases,
                       const std::function<void(const std::string&)>& progress, const IndexBatching& batching = {});

}  // namespace soniqa::service
