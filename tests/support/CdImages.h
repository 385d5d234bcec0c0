// Audio CD images for tests and benchmarks: a .bin of raw sectors and its .cue sheet, with a known
// sample pattern per track (so what a CD stream decodes can be compared sample for sample), optional
// CD-TEXT through TITLE/PERFORMER lines, and data tracks.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace testenv {

struct CdImageTrack {
  int sectors = 75;                  // 75 sectors = one second of audio
  bool data = false;                 // a MODE1/2352 data track
  std::optional<std::string> title;  // CD-TEXT title (TITLE line) of the track
};

struct CdImage {
  std::string cuePath;
  std::string binPath;
  std::vector<CdImageTrack> tracks;
  std::vector<int> firstSector;  // where each track starts on the disc
};

// The 16-bit sample of channel `ch` (0 left, 1 right) of frame `frame` of 0-based track `track`.
inline int16_t cdSample(int track, int64_t frame, int ch) {
  const int64_t v = (frame * 37 + track * 4099) % 24000 - 12000;
  return static_cast<int16_t>(ch == 0 ? v : -v / 2);
}

// Writes folder/name.bin and folder/name.cue. albumTitle/performer become disc-level CD-TEXT lines when
// given. rawCueText, when given, replaces the cue sheet's text (the .bin is still written).
inline CdImage writeCdImage(const std::string& folder, const std::string& name, const std::vector<CdImageTrack>& tracks,
                            const std::optional<std::string>& albumTitle = std::nullopt,
                            const std::optional<std::string>& performer = std::nullopt) {
  CdImage image;
  image.binPath = folder + "/" + name + ".bin";
  image.cuePath = folder + "/" + name + ".cue";
  image.tracks = tracks;
  std::ofstream bin(image.binPath, std::ios::binary | std::ios::trunc);
  std::string cue;
  if (albumTitle) cue += "TITLE \"" + *albumTitle + "\"\r\n";
  if (performer) cue += "PERFORMER \"" + *performer + "\"\r\n";
  cue += "FILE \"" + name + ".bin\" BINARY\r\n";
  int sector = 0;
  std::vector<char> buffer(2352);
  for (size_t t = 0; t < tracks.size(); ++t) {
    const CdImageTrack& track = tracks[t];
    image.firstSector.push_back(sector);
    char number[24];
    std::snprintf(number, sizeof number, "%02zu", t + 1);
    cue += std::string("  TRACK ") + number + (track.data ? " MODE1/2352\r\n" : " AUDIO\r\n");
    if (track.title) cue += "    TITLE \"" + *track.title + "\"\r\n";
    char index[32];
    std::snprintf(index, sizeof index, "%02d:%02d:%02d", sector / 75 / 60, sector / 75 % 60, sector % 75);
    cue += std::string("    INDEX 01 ") + index + "\r\n";
    for (int s = 0; s < track.sectors; ++s) {
      for (int f = 0; f < 588; ++f) {
        const int64_t frame = static_cast<int64_t>(s) * 588 + f;
        for (int ch = 0; ch < 2; ++ch) {
          const int16_t v = track.data ? static_cast<int16_t>(0x5A5A) : cdSample(static_cast<int>(t), frame, ch);
          buffer[static_cast<size_t>(f * 4 + ch * 2)] = static_cast<char>(v & 0xFF);
          buffer[static_cast<size_t>(f * 4 + ch * 2 + 1)] = static_cast<char>((v >> 8) & 0xFF);
        }
      }
      bin.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
    sector += track.sectors;
  }
  std::ofstream(image.cuePath, std::ios::binary | std::ios::trunc) << cue;
  return image;
}

// n audio tracks of `sectors` sectors each, titled "<prefix>1".. when prefix is given.
inline std::vector<CdImageTrack> audioTracks(int n, int sectors = 75, const std::optional<std::string>& prefix = std::nullopt) {
  std::vector<CdImageTrack> tracks(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    tracks[static_cast<size_t>(i)].sectors = sectors;
    if (prefix) tracks[static_cast<size_t>(i)].title = *prefix + std::to_string(i + 1);
  }
  return tracks;
}

}  // namespace testenv
