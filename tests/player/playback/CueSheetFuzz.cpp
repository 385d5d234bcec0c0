// libFuzzer target: any bytes as a CUE sheet through both readers and the file resolution.
#include <cstddef>
#include <cstdint>

#include <QString>
#include <QStringList>

#include "player/playback/CueSheetReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QStringList lines =
      cue_sheet::decodeLines(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const cue_sheet::SingleFile single = cue_sheet::readSingleFile(lines);
  if (single.trackCount != single.titles.size()) __builtin_trap();
  const cue_sheet::PlainList list = cue_sheet::readAsList(lines, "/nonexistent-cue-folder/", "*.mp3;*.wav;*.flac;");
  (void)list;
  for (const QString& line : lines) (void)cue_sheet::indexSeconds(line);
  return 0;
}
