// The reading rules of Settings.ini line by line, its written form, and the text file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "TempDir.h"
#include "player/shell/SettingsFile.h"

namespace {

// Ends in a slash because file names are appended to it directly.
const QString kApp = "/opt/lirano/";

// A file whose line `n` (1-based) is `text` and whose other lines are the defaults' own.
QStringList fileWithLine(int n, const QString& text) {
  // The file starts out complete, so any value that differs from the defaults can only come from
  // line `n`.
  QStringList lines = settings_file::lines(settings_file::defaults(kApp), "/nonexistent/key");
  lines[n - 1] = text;
  return lines;
}

SettingsValues readLine(int n, const QString& text) {
  return settings_file::parse(fileWithLine(n, text), kApp, "/nonexistent/key");
}

TEST(SettingsFile, SwitchLinesReadOnForAnyTextButZero) {
  struct Case {
    QString text;
    bool on;
  };
  // The comparison is exact: a space before the zero already makes the line read as on, and so
  // does an empty line.
  for (const Case& c : {Case{"0", false}, Case{"1", true}, Case{"", true}, Case{"yes", true}, Case{" 0", true}}) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(readLine(5, c.text).playFullDir, c.on);
    EXPECT_EQ(readLine(6, c.text).repeat, c.on);
  }
}

TEST(SettingsFile, IndexesOutsideTheirListsFallBackToTheirDefaults) {
  struct Case {
    int line;
    QString text;
    int recFormat, recBitrate, ripFormat, ripBitrate, cddbServer;
  };
  const Case cases[] = {
      {7, "6^6^", 6, 6, 0, 4, 0},     {7, "7^7^", 0, 4, 0, 4, 0},   {7, "-1^-2^", 0, 4, 0, 4, 0},
      {7, "x^99999999999^", 0, 4, 0, 4, 0},
      {13, "/r^6^0^", 0, 4, 6, 0, 0}, {13, "/r^9^7^", 0, 4, 0, 4, 0},
      {14, "^^^^1^10^", 0, 4, 0, 4, 10}, {14, "^^^^1^11^", 0, 4, 0, 4, 0}, {14, "^^^^1^-3^", 0, 4, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("line %1: %2").arg(c.line).arg(c.text).toStdString());
    const SettingsValues v = readLine(c.line, c.text);
    EXPECT_EQ(v.recFormat, c.recFormat);
    EXPECT_EQ(v.recBitrate, c.recBitrate);
    EXPECT_EQ(v.ripFormat, c.ripFormat);
    EXPECT_EQ(v.ripBitrate, c.ripBitrate);
    EXPECT_EQ(v.cddbServer, c.cddbServer);
  }
}

TEST(SettingsFile, ModeOrderNeedsThreeDigitsOfKnownModes) {
  struct Case {
    QString text;
    int code;
  };
  // The order is kept as a number, so "012" is 12, which is also the default. "12" and "0120" have
  // the wrong length, and "301" names a mode 3 that does not exist.
  for (const Case& c : {Case{"201", 201}, Case{"012", 12}, Case{"12", 12}, Case{"0120", 12}, Case{"a01", 12},
                        Case{"301", 12}, Case{"210", 210}}) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(readLine(10, c.text).modeOrder, c.code);
  }
  // The number has lost its leading zero, so writing it pads to three digits. Otherwise the next
  // read would meet "12" and reject it for its length.
  EXPECT_EQ(settings_file::modeOrderText(12), "012");
  EXPECT_EQ(settings_file::modeOrderText(201), "201");
}

TEST(SettingsFile, FlagsReadOnOnlyWhenExactlyOne) {
  // The five fields are "1", "01", "1 ", "x" and "1". They are compared as text, neither trimmed
  // nor converted, so just the first and the last are on.
  const SettingsValues v = readLine(11, "1^01^1 ^x^1^");
  EXPECT_TRUE(v.enableEq);
  EXPECT_FALSE(v.sampleFloat);
  EXPECT_FALSE(v.highPriority);
  EXPECT_FALSE(v.alwaysOnTop);
  EXPECT_TRUE(v.minToTray);
}

TEST(SettingsFile, EqualizerLineCountsOnlyWhenLongerThanTwelveCharacters) {
  // Six fields of "0^" make exactly 12 characters, one too few, so all seven positions stay at 15.
  EXPECT_EQ(readLine(12, "0^0^0^0^0^0^").eqPositions, (std::array<int, 7>{15, 15, 15, 15, 15, 15, 15}));
  EXPECT_EQ(readLine(12, "0^0^0^0^0^0^0").eqPositions, (std::array<int, 7>{0, 0, 0, 0, 0, 0, 15}))
      << "13 characters: applied; the last field lacks its caret and loses its last character";
  EXPECT_EQ(readLine(12, "1^2^3^4^5^6^7^").eqPositions, (std::array<int, 7>{1, 2, 3, 4, 5, 6, 7}));
  // Each bad field falls back to 15 on its own, and the good ones after it still count.
  EXPECT_EQ(readLine(12, "99^-1^x^4^5^6^7^").eqPositions, (std::array<int, 7>{15, 15, 15, 4, 5, 6, 7}));
}

TEST(SettingsFile, RipFolderFallsBackToTheRecordFolder) {
  QStringList lines = fileWithLine(1, "/music/rec");
  lines[12] = "^2^5^";
  const SettingsValues v = settings_file::parse(lines, kApp, "/nonexistent/key");
  EXPECT_EQ(v.ripDir, "/music/rec");
  EXPECT_EQ(v.ripFormat, 2);
  EXPECT_EQ(v.ripBitrate, 5);
}

TEST(SettingsFile, AShortFileKeepsTheDefaultsOfItsMissingLines) {
  const SettingsValues v = settings_file::parse({"/rec", "42"}, kApp, "/nonexistent/key");
  EXPECT_EQ(v.recordDir, "/rec");
  EXPECT_EQ(v.volume, 42);
  EXPECT_EQ(v.radioListPath, kApp + "RLists/Lirano.rls");
  EXPECT_TRUE(v.playFullDir);
  EXPECT_EQ(v.recBitrate, 4);
  EXPECT_EQ(v.modeOrder, 12);
  // The missing rip folder follows the record folder that was read, not the default one.
  EXPECT_EQ(v.ripDir, "/rec");
  EXPECT_FALSE(settings_file::parse({}, kApp).volume.has_value()) << "no line 2: the mixer decides";
  EXPECT_FALSE(readLine(2, "loud").volume.has_value());
  // A volume that is too high is cut to 60 instead of being dropped, unlike text that is no number
  // at all.
  EXPECT_EQ(readLine(2, "75").volume, 60);
}

TEST(SettingsFile, PasswordIsWrittenProtectedAndReadBack) {
  testenv::TempDir dir;
  // The cfg folder does not exist yet, so writing the password has to create both the folder and
  // the key. Reading needs the same key path to get the password back.
  const QString key = QString::fromStdString(dir.str()) + "/cfg/user.key";
  SettingsValues v = settings_file::defaults(kApp);
  v.proxyHost = "proxy";
  v.proxyPassword = "s3cret^with caret";
  const QStringList lines = settings_file::lines(v, key);
  EXPECT_FALSE(lines[13].contains("s3cret"));
  EXPECT_EQ(settings_file::parse(lines, kApp, key).proxyPassword, "s3cret^with caret")
      << "the protected form holds no caret, so even a caret in the password survives";
  struct stat info {};
  ASSERT_EQ(::stat(key.toUtf8().constData(), &info), 0);
  // The mask leaves out the file type bits. Only the owner may read or write the key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TextFiles, ReadsCrLfAndLfAndWritesCrLfAtomically) {
  testenv::TempDir dir;
  const QString path = QString::fromStdString(dir.str()) + "/f.txt";
  dir.write("f.txt", "one\r\ntwo\nthree");
  // Both line endings may be mixed in one file, and a last line without an ending still counts.
  EXPECT_EQ(text_files::readLines(path), (QStringList{"one", "two", "three"}));
  ASSERT_TRUE(text_files::writeLinesAtomically(path, {"a", "", "ü"}));
  QFile file(path);
  // Opened without the Text flag so that the carriage returns show up in the raw bytes.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("a\r\n\r\n\xC3\xBC\r\n"));
  EXPECT_EQ(QDir(QString::fromStdString(dir.str())).entryList(QDir::Files), QStringList{"f.txt"})
      << "no temporary file is left behind";
  // A missing file gives no value at all, so callers can tell it from a file without lines.
  // Writing does not create missing folders but returns false.
  EXPECT_FALSE(text_files::readLines(path + ".missing").has_value());
  EXPECT_FALSE(text_files::writeLinesAtomically(QString::fromStdString(dir.str()) + "/no/such/folder/f", {"x"}));
}

}  // namespace
