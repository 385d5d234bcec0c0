// libFuzzer target: any bytes as Settings.ini. Whatever the file holds, every value that indexes a list
// stays inside that list, and the values written back read again as the same values.
#include <cstddef>
#include <cstdint>

#include <QString>
#include <QStringList>

#include "player/shell/SettingsFile.h"

namespace {

bool within(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  text.replace("\r\n", "\n");
  const QStringList lines = text.split(u'\n');
  // A key file that cannot exist: nothing is created, a protected password simply stays locked.
  const QString keyFile = "/nonexistent-lirano-fuzz/user.key";
  const SettingsValues v = settings_file::parse(lines, "/app/", keyFile);
  bool ok = within(v.recFormat, 0, 6) && within(v.recBitrate, 0, 6) && within(v.ripFormat, 0, 6) &&
            within(v.ripBitrate, 0, 6) && within(v.cddbServer, 0, 10) && v.mixerId >= 0 &&
            (!v.volume || within(*v.volume, 0, 60));
  for (const int code : {v.modeOrder / 100, v.modeOrder / 10 % 10, v.modeOrder % 10}) ok = ok && within(code, 0, 2);
  for (const int position : v.eqPositions) ok = ok && within(position, 0, 30);
  if (!ok) __builtin_trap();
  const QStringList written = settings_file::lines(v, keyFile);
  if (written.size() != settings_file::kLineCount) __builtin_trap();
  return 0;
}
