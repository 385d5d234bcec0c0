// libFuzzer target: any bytes as "IRRCcomm.ini", read the way the player reads it, then codes looked
// up, learned and flagged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include <QString>

#include "player/remote/RemoteCommands.h"
#include "player/shell/SettingsFile.h"

namespace commands = lirano::remote::commands;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file reader reads a path: the bytes are given to it as an anonymous in-memory file.
  const int fd = memfd_create("IRRCcomm.ini", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  const auto lines = text_files::readLines(QString("/proc/self/fd/%1").arg(fd));
  ::close(fd);
  if (!lines) __builtin_trap();
  QStringList table = commands::fromLines(*lines);
  if (table.size() != commands::kLines) __builtin_trap();
  // Every line of the input, taken as a code, finds the first command that learned exactly it.
  for (const QString& code : *lines) {
    const int command = commands::find(table, code);
    if (command < -1 || command >= commands::kCommands) __builtin_trap();
    if (command >= 0 && table[2 * command] != code) __builtin_trap();
    for (int earlier = 0; earlier < (command < 0 ? commands::kCommands : command); ++earlier)
      if (!code.isEmpty() && table[2 * earlier] == code) __builtin_trap();
  }
  if (!lines->isEmpty()) {
    const QString code = lines->first();
    const int slot = static_cast<int>(size % commands::kCommands);
    commands::learn(table, slot, code);
    commands::setRepeats(table, slot, size % 2 == 0);
    const int found = commands::find(table, code);
    if (!code.isEmpty() && (found < 0 || found > slot)) __builtin_trap();
    if (commands::repeats(table, slot) != (size % 2 == 0)) __builtin_trap();
    if (table.size() != commands::kLines) __builtin_trap();
  }
  return 0;
}
