// libFuzzer target: any bytes as the timing of carrier-detect edges (two bytes per interval, in units
// of 4 microseconds, so intervals run from chatter to long pauses), with the 100 ms tick in between;
// every finished code is then learned and looked up.
#include <cstddef>
#include <cstdint>

#include <QStringList>

#include "player/remote/IrReceiver.h"
#include "player/remote/RemoteCommands.h"

namespace commands = lirano::remote::commands;
using lirano::remote::IrReceiver;

namespace {

bool wellFormed(const QString& code) {
  if (code.isEmpty() || code.size() > IrReceiver::kLongestCode || !code.endsWith(u',')) return false;
  bool digitBefore = false;
  for (const QChar c : code) {
    if (c == u',') {
      if (!digitBefore) return false;
      digitBefore = false;
    } else if (c.isDigit()) {
      digitBefore = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IrReceiver receiver;
  int64_t now = 5'000'000'000;
  receiver.start(now);
  QStringList finished;
  int64_t nextTick = now + 100'000'000;
  for (size_t i = 0; i + 1 < size; i += 2) {
    now += static_cast<int64_t>((data[i] << 8) | data[i + 1]) * 4'000;
    while (nextTick < now) {
      if (const auto code = receiver.tick(nextTick)) finished << *code;
      nextTick += 100'000'000;
    }
    if (const auto code = receiver.edge(now)) finished << *code;
    if (receiver.code().size() > IrReceiver::kLongestCode) __builtin_trap();
  }
  if (const auto code = receiver.tick(now + 20'000'000)) finished << *code;
  QStringList table = commands::defaults();
  int command = 0;
  for (const QString& code : finished) {
    if (!wellFormed(code)) __builtin_trap();
    if (code.size() < IrReceiver::kShortestCode) continue;
    if (commands::find(table, code) < 0) commands::learn(table, command++ % commands::kCommands, code);
    const int found = commands::find(table, code);
    if (found < 0 || table[2 * found] != code) __builtin_trap();
  }
  return 0;
}
