// The radio list: 30 stations of three lines each (name, URL, proxy choice) and the line of "Force
// Encode" flags, in memory and in .rls files; and the pure rules that turn what a station sends
// (headers, metadata) into the texts the radio panel shows.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirano::radio {

constexpr int kStations = 30;
constexpr int kListLines = 91;  // 90 station lines and the flag line
constexpr int kFlagLine = 90;
constexpr int kMaxProxyText = 99;  // the library's proxy buffer holds 99 characters and the end mark

inline int nameLine(int station) { return 3 * (station - 1); }
inline int urlLine(int station) { return 3 * (station - 1) + 1; }
inline int proxyLine(int station) { return 3 * (station - 1) + 2; }

// Pads a list read from a file: empty lines up to 90, then (only when exactly 90) the flag line of 30
// zeros; lines after 91 stay as they are.
void padRadioList(QStringList& list);
// The "Force Encode" flag of a station (a missing character counts as '0').
bool stationFlag(const QStringList& list, int station);

// keyFile: the per-user key of the protected parts (empty = the user's default key file).
// Reads a list file (CR LF or LF); proxy lines written protected are read back in plain form, others
// as they stand. nullopt when the file cannot be read.
std::optional<QStringList> readRadioListFile(const QString& path, const std::string& keyFile);
// Writes the list with CR LF line ends; the "user:pass@" part of proxy texts is written protected.
bool writeRadioListFile(const QString& path, const QStringList& list, const std::string& keyFile);
// The file form of a proxy line and back.
QString proxyForFile(const QString& proxy, const std::string& keyFile);
QString proxyFromFile(const QString& line, const std::string& keyFile);

// The one-time move of an old list "Lirano.ini" to `target`, replacing it. The old target stays in
// place until the move has succeeded. True when the old list was moved.
bool migrateOldList(const QString& oldList, const QString& target);

// ---- what a station sends, as the panel shows it ----

// The reports of the header block (kind 4 or 3; strings up to the empty one): code 3 with the station
// name, code 4 with the bit rate (twice when the value is not a plain number).
std::vector<std::pair<int, QString>> headerReports(const std::vector<std::string>& headers);
// The title in an ICY metadata text "StreamTitle='...';": the text between the quote after
// "StreamTitle=" and the quote before the ';' that ends the field. nullopt without "StreamTitle=".
std::optional<QString> shoutcastTitle(const std::string& meta);
// "artist - title" (or either) from Ogg comments; nullopt when neither is there.
std::optional<QString> oggTitle(const std::vector<std::string>& comments);
// The caption or title of a WMA-style mid-stream tag; nullopt when it has neither.
std::optional<QString> wmaTitle(const std::string& tag);

// The strings of a tag block (zero-terminated strings up to an empty one), at most `maxStrings`.
std::vector<std::string> tagStrings(const char* block, size_t maxStrings = 256);

}  // namespace lirano::radio
