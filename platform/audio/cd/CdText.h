// Pure rules of the CD layer: CD-TEXT values made safe to show, the CD-TEXT block of GetID kind 4 and
// the CDDB disc identification of kind 2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::audio::cd {

constexpr size_t kMaxCdTextValue = 160;     // bytes of one value (a CD-TEXT pack block holds no more)
constexpr size_t kMaxCdTextBlock = 64 * 1024;

// A CD-TEXT value as UTF-8: text that is not valid UTF-8 is taken as Latin-1; text that libcdio took as
// Latin-1 although it was UTF-8 (as cue sheets are written today) is put back; control characters go;
// the result is cut to kMaxCdTextValue bytes on a character boundary.
std::string cleanCdText(std::string_view raw);

// "KEY=value\0" for each entry, then one more "\0"; entries that would pass kMaxCdTextBlock are left out.
std::string buildCdTextBlock(const std::vector<std::pair<std::string, std::string>>& entries);

// The CDDB disc ID of a disc whose tracks start at these frame offsets (LBA + 150) and whose lead-out
// starts at leadout (also + 150).
uint32_t cddbDiscId(const std::vector<int32_t>& offsets, int32_t leadout);
// "%08x n offset1 ... offsetn seconds", as the CDDB query command takes it.
std::string cddbQueryText(const std::vector<int32_t>& offsets, int32_t leadout);

}  // namespace platform::audio::cd
