/*
 * Keeps the remote's learned codes and repeat flags in a flat string list, two lines per command,
 * and maps command numbers to names and keys. The list belongs to the caller: fromLines or
 * defaults gives it its full length, find turns a received code into a command number, and learn
 * and setRepeats change single lines. Command numbers out of range are ignored or answered with an
 * empty or zero result.
 */
#include "player/remote/RemoteCommands.h"

namespace lirano::remote::commands {

namespace {

// The position is the command number, so the order must match the cases of RunIrCommand; the six
// empty names fill rows 24..29.
const char* const kOwnNames[kSetSize] = {
    "Power", "Volume +", "Volume -", "Play", "Stop", "Pause", "Next", "Previous", "0", "1",
    "2",     "3",        "4",        "5",    "6",    "7",     "8",    "9",        ">=10", "Mode",
    "Open/Close", "Record", "Repeat", "Shutdown PC", "", "", "", "", "", ""};

// Entry i belongs to command 30 + i, so command 32 is "Pause" with key 0x20.
struct OtherCommand {
  const char* name;
  unsigned key;
};

// Keys as the classic virtual key codes: letters and digits are their upper-case characters.
const OtherCommand kOtherCommands[kSetSize] = {
    {"Play", 'P'},         {"Stop", 'S'},          {"Pause", 0x20},        {"Volume +", '0'},
    {"Volume -", '9'},     {"Brightness +", '2'},  {"Brightness -", '1'},  {"Contrast +", '4'},
    {"Contrast -", '3'},   {"+10 sec.", 0x27},     {"-10 sec.", 0x25},     {"+1 min.", 0x26},
    {"-1 min.", 0x28},     {"Toggle OSD", 'O'},    {"Full screen", 'F'},   {"Mute", 'M'},
    {"Audio stream", 'A'}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0},
    {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}};

bool valid(int command) { return command >= 0 && command < kCommands; }

}  // namespace

QStringList defaults() {
  QStringList table;
  for (int command = 0; command < kCommands; ++command) table << QString() << "0";
  return table;
}

QStringList fromLines(QStringList lines) {
  // Padding follows the line's parity: a file of 5 lines first gets "0" as the flag of command 2,
  // then an empty code for command 3.
  if (lines.size() > kLines) lines.erase(lines.begin() + kLines, lines.end());
  while (lines.size() < kLines) lines << (lines.size() % 2 == 0 ? QString() : QStringLiteral("0"));
  return lines;
}

int find(const QStringList& table, const QString& code) {
  // An empty code would otherwise match the first command that has not been learned.
  if (code.isEmpty()) return -1;
  const int lines = std::min<int>(table.size(), kLines);
  for (int entry = 0; entry < lines; entry += 2)
    if (table[entry] == code) return entry / 2;
  return -1;
}

bool learned(const QStringList& table, int command) {
  return valid(command) && 2 * command < table.size() && !table[2 * command].isEmpty();
}

bool repeats(const QStringList& table, int command) {
  return valid(command) && 2 * command + 1 < table.size() && table[2 * command + 1] != "0";
}

void learn(QStringList& table, int command, const QString& code) {
  if (!valid(command)) return;
  // The list must reach its full length before it is indexed, or a short one would be written past
  // its end.
  if (table.size() < kLines) table = fromLines(table);
  table[2 * command] = code;
}

void setRepeats(QStringList& table, int command, bool on) {
  if (!valid(command)) return;
  if (table.size() < kLines) table = fromLines(table);
  table[2 * command + 1] = on ? "1" : "0";
}

QString name(int command) {
  if (!valid(command)) return {};
  return QString::fromLatin1(command < kSetSize ? kOwnNames[command] : kOtherCommands[command - kSetSize].name);
}

unsigned otherPlayerKey(int command) {
  return command >= kOtherPlayerFirst && command < kCommands ? kOtherCommands[command - kSetSize].key : 0;
}

}  // namespace lirano::remote::commands
