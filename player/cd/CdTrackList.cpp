/*
 * Finds a track's title in a CD-TEXT block and builds the list line from it and the track's
 * length, where a negative length marks a data track.
 */
#include "player/cd/CdTrackList.h"

#include <cstring>

namespace lirano::cd {

std::optional<QString> cdTextValue(const char* block, size_t size, const QString& prefix) {
  if (!block) return std::nullopt;
  const QByteArray key = prefix.toUtf8();
  size_t pos = 0;
  while (pos < size) {
    const void* nul = std::memchr(block + pos, '\0', size - pos);
    // Without a zero byte the string runs to the end of the block.
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - (block + pos)) : size - pos;
    if (length == 0) break;  // the empty string that ends the block
    // The length test comes first, so the comparison stays inside the string.
    if (length >= static_cast<size_t>(key.size()) && std::memcmp(block + pos, key.constData(), key.size()) == 0)
      return QString::fromUtf8(block + pos + key.size(), static_cast<qsizetype>(length - key.size()));
    pos += length + 1;
  }
  return std::nullopt;
}

int trackSeconds(int64_t lengthBytes) {
  return lengthBytes < 0 ? 0 : static_cast<int>(lengthBytes / kCdBytesPerSecond);
}

QString trackLine(int index, const std::optional<QString>& title, int64_t lengthBytes) {
  QString line = title ? *title : QString::asprintf("Track %.2d", index + 1);
  if (lengthBytes < 0) return line + " (data)";
  const int seconds = trackSeconds(lengthBytes);
  // 43218000 bytes are 245 seconds, shown as "(4:05)".
  return line + QString::asprintf(" (%d:%.2d)", seconds / 60, seconds % 60);
}

}  // namespace lirano::cd
