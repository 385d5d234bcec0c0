// The remote's command table: 60 commands, each owning two lines of "IRRCcomm.ini": line 2c holds the
// learned code of command c (empty: not learned), line 2c+1 its repeat flag ("0": once per press,
// anything else: on every repeated code). Commands 0..29 act inside the player, 30..59 send keys to
// another media player. The grid of the settings panel shows one set at a time, rows 1..30.
#pragma once

#include <QString>
#include <QStringList>

namespace lirano::remote::commands {

constexpr int kCommands = 60;
constexpr int kLines = 2 * kCommands;
constexpr int kSetSize = 30;
constexpr int kOtherPlayerFirst = 30;

// The table of a file that is missing: 60 pairs of an empty code and "0".
QStringList defaults();

// The table from the lines of a file: a short file is padded with unlearned commands, lines past the
// table are dropped.
QStringList fromLines(QStringList lines);

// The command whose learned code is `code`, the first of them when several share it; -1 when none.
// Only codes are compared, never a repeat flag.
int find(const QStringList& table, const QString& code);

bool learned(const QStringList& table, int command);
bool repeats(const QStringList& table, int command);
void learn(QStringList& table, int command, const QString& code);
void setRepeats(QStringList& table, int command, bool on);

// Grid row r (1..30) of a set: the command it stands for.
inline int commandOfRow(int row, bool otherPlayer) { return row - 1 + (otherPlayer ? kOtherPlayerFirst : 0); }

// The name of a command as its grid row shows it (empty for the unused rows).
QString name(int command);

// The key a command of the other player's set sends (a virtual key code), 0 for the unused ones.
unsigned otherPlayerKey(int command);

}  // namespace lirano::remote::commands
