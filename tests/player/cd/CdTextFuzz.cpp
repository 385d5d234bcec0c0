// libFuzzer target: any bytes as a CD-TEXT block through the track list's title look-up, and as raw
// CD-TEXT values through the engine's clean-up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/audio/cd/CdText.h"
#include "player/cd/CdTrackList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* block = reinterpret_cast<const char*>(data);
  for (int track = 1; track <= 3; ++track) {
    const std::optional<QString> title = lirano::cd::cdTextValue(block, size, QString("TITLE%1=").arg(track));
    (void)lirano::cd::trackLine(track - 1, title, static_cast<int64_t>(size) * 1000 - 1);
  }
  const std::string value = platform::audio::cd::cleanCdText(std::string_view(block, size));
  if (value.size() > platform::audio::cd::kMaxCdTextValue) __builtin_trap();
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) __builtin_trap();
    if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) < 0xA0) __builtin_trap();
  }
  // The value is valid UTF-8: it survives a round trip through QString unchanged.
  if (QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).toUtf8().toStdString() != value)
    __builtin_trap();
  return 0;
}
