// The rules of the Audio CD track list: the CD-TEXT title of a track and the text of a list line.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lirano::cd {

// 44100 Hz, 16-bit stereo: bytes per second of CD audio.
constexpr int64_t kCdBytesPerSecond = 176400;

// Walks a CD-TEXT block (zero-terminated "KEY=value" strings ended by an empty string) and returns the
// rest of the first string that begins with `prefix` (e.g. "TITLE3="). Never reads past `size` bytes:
// a block without its end marker ends there.
std::optional<QString> cdTextValue(const char* block, size_t size, const QString& prefix);

// "Name (m:ss)" or "Name (data)"; the name is the title when there is one, else "Track %.2d".
QString trackLine(int index, const std::optional<QString>& title, int64_t lengthBytes);

// Whole seconds of a track of `lengthBytes` bytes (truncated); 0 for a data track (-1).
int trackSeconds(int64_t lengthBytes);

}  // namespace lirano::cd
