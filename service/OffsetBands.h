// Where a vote is filed: its song and the band of its time offset, shared by the filing of votes and
// the scoring of regions.
#pragma once

#include <cstdint>

namespace soniqa::service::offset_bands {

inline constexpr int64_t kOffsetBias = int64_t{1} << 27;

// A region's key: the song and the band (biased) in one number.
inline uint32_t songOf(uint64_t key) { return static_cast<uint32_t>(key >> 32); }

// Regions: bands of this many places (quarter frames, 16 frames) of time offset at rate 1; a region is
// two neighbouring bands, so every window of rate 1 +-2 % whose votes span less than a band (query
// frames up to about 9 s apart) lies whole in one region. Later votes of such a window at the outer
// rates may fall in the next region and count there: wider bands gather three times the chance votes
// and cost twice the time for no answer more within 10 s (measured).
inline constexpr int64_t kRegionPlaces = 64;
inline int64_t bandOf(int64_t offset) { return (offset + kOffsetBias) / kRegionPlaces; }
inline uint64_t regionKey(uint32_t songId, int64_t band) {
  return static_cast<uint64_t>(songId) << 32 | static_cast<uint64_t>(band);
}
inline int64_t bandOfKey(uint64_t key) { return static_cast<int64_t>(key & 0xFFFFFFFFu); }

}  // namespace soniqa::service::offset_bands
