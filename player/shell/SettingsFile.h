// Settings.ini: 21 lines addressed by number, multi-value lines as '^'-terminated fields. This unit
// turns the lines into values (with the defaults and reading rules of each line) and back, and reads
// and writes text files the player's way (UTF-8; CR LF written, CR LF or LF read; replaced atomically).
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

struct SettingsValues {
  QString recordDir;                  // 1
  std::optional<int> volume;          // 2: nullopt = take the mixer's master volume
  QString radioListPath;              // 3
  QString cdDriveText;                // 4
  bool playFullDir = true;            // 5
  bool repeat = false;                // 6
  int recFormat = 0, recBitrate = 4;  // 7
  QString soundFontList;              // 8
  int mixerId = 0;                    // 9
  int modeOrder = 12;                 // 10: first*100 + second*10 + third
  bool enableEq = false, sampleFloat = false, highPriority = false, alwaysOnTop = false,
       minToTray = false;             // 11
  std::array<int, 7> eqPositions{15, 15, 15, 15, 15, 15, 15};  // 12
  QString ripDir;                     // 13
  int ripFormat = 0, ripBitrate = 4;
  QString proxyHost, proxyPort, proxyUser, proxyPassword;  // 14
  // A protected password that this user's key cannot open (the folder came from another user): kept
  // as stored and written back unchanged while no new password replaces it.
  QString proxyPasswordLocked;
  bool useCddb = false;
  int cddbServer = 0;
  bool useIrRc = false;               // 15
  QString irComPort, powerState;
  QString irPlayerClass;              // 15, field 4 when set: the other media player's window class
};

namespace settings_file {

constexpr int kLineCount = 21;

// The values when there is no file.
SettingsValues defaults(const QString& appDir);

// The values of the lines of a file; what is missing or unreadable keeps its default. `keyFile` is
// where the key of the protected proxy password lives (empty: the user's default).
SettingsValues parse(const QStringList& lines, const QString& appDir, const QString& keyFile = QString());

// The 21 lines of a file for the values.
QStringList lines(const SettingsValues& values, const QString& keyFile = QString());

// A mode order code as the file writes it: "%.3d".
QString modeOrderText(int code);

}  // namespace settings_file

namespace text_files {

// The lines of a text file (UTF-8, CR LF or LF); nullopt when it cannot be read. Only the first
// `maxBytes` are read, so a huge or binary file cannot exhaust memory.
std::optional<QStringList> readLines(const QString& path, qint64 maxBytes = 4 * 1024 * 1024);

// Writes the lines with CR LF through a temporary file renamed over the old one, so the file is
// either the old one or the complete new one. False when it could not be written.
bool writeLinesAtomically(const QString& path, const QStringList& lines);

}  // namespace text_files
