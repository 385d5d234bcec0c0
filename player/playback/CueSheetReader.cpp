/*
 * Reads the text of a CUE sheet into plain values without touching the form. Bytes become lines in
 * decodeLines, and the lines then go to readSingleFile or readAsList, which share quotedName for
 * names. A caller tries readSingleFile first and turns to readAsList when secondFile is set. No
 * state is kept between calls; the disk is consulted only by resolveFile, to test which candidate
 * exists.
 */
#include "player/playback/CueSheetReader.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace cue_sheet {

namespace {

// Despite the name it takes a text of any length and skips what is not an ASCII digit, so " 3"
// gives 3. indexSeconds passes at most five digits, which keeps the value well inside an int.
int twoDigits(const QString& text) {
  int value = 0;
  for (const QChar c : text)
    if (c.isDigit() && c.unicode() < 128) value = value * 10 + (c.unicode() - '0');
  return value;
}

QString withExtension(const QString& path, const QString& extension) {
  const int slash = path.lastIndexOf(u'/');
  const int dot = path.lastIndexOf(u'.');
  // A dot counts only after the last slash: "/v1.2/song" gets the extension appended, while
  // "/v1.2/song.wav" has ".wav" replaced.
  const QString stem = dot > slash ? path.left(dot) : path;
  return stem + extension;
}

bool isRegularFile(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

}  // namespace

QStringList decodeLines(const QByteArray& bytes) {
  QStringDecoder utf8(QStringConverter::Utf8);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) {
    // Windows-1252: Latin-1 but for 0x80..0x9F (undefined codes stay as the C1 control they name).
    static constexpr char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                         0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // The failed UTF-8 attempt is thrown away whole and every byte is decoded again, so one sheet
    // never mixes both encodings.
    text.clear();
    text.reserve(bytes.size());
    for (const char byte : bytes) {
      const auto code = static_cast<unsigned char>(byte);
      text += QChar(code >= 0x80 && code < 0xA0 ? k80[code - 0x80] : char16_t(code));
    }
  }
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QStringList lines = text.split(u'\n');
  // A final line end would otherwise leave an empty extra line: "a\nb\n" gives two lines, not
  // three.
  if (text.endsWith(u'\n')) lines.removeLast();
  return lines;
}

QString quotedName(const QString& line) {
  const int open = line.indexOf(u'"');
  if (open < 0) return {};
  const int close = line.indexOf(u'"', open + 1);
  return close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1);
}

int indexSeconds(const QString& line) {
  const int colon = line.indexOf(u':');
  if (colon < 0) return 0;
  // For "INDEX 01 03:25:40" this covers "03", and the result is 3 * 60 + 25 = 205; the part after
  // the second colon is ignored.
  int from = std::max(0, colon - 2);
  // More minutes than two digits hold: the whole run of digits before the colon (at most 5 of them).
  while (from > 0 && colon - from < 5 && line.at(from - 1).isDigit() && line.at(from - 1).unicode() < 128) --from;
  const int minutes = twoDigits(line.mid(from, colon - from));
  const int seconds = twoDigits(line.mid(colon + 1, 2));
  return minutes * 60 + seconds;
}

SingleFile readSingleFile(const QStringList& lines) {
  SingleFile sheet;
  bool titlePending = false;
  for (const QString& line : lines) {
    if (line.contains("FILE")) {
      if (sheet.fileSeen) {
        sheet.secondFile = true;
        return sheet;
      }
      sheet.fileName = quotedName(line);
      sheet.fileSeen = true;
    }
    // A TITLE before the FILE line, such as an album's, is not counted as a track.
    if (sheet.fileSeen && line.contains("TITLE")) {
      const QString title = quotedName(line);
      sheet.trackFields += title + "^";
      sheet.titles << title;
      titlePending = true;
      ++sheet.trackCount;
    }
    // Only the first INDEX after a TITLE gives the start; later ones of the same track are passed
    // over. Two tracks build up as "Intro^0^Song^205^".
    if (titlePending && line.contains("INDEX")) {
      sheet.trackFields += QString::number(indexSeconds(line)) + "^";
      titlePending = false;
    }
  }
  return sheet;
}

PlainList readAsList(const QStringList& lines, const QString& cueFolder, const QString& audioExtensions) {
  PlainList list;
  bool fileSeen = false;
  for (const QString& line : lines) {
    if (line.contains("FILE")) {
      list.paths << resolveFile(cueFolder, quotedName(line), audioExtensions);
      fileSeen = true;
    }
    if (fileSeen && line.contains("TITLE"))
      list.lines << QString::asprintf("%.2d. ", static_cast<int>(list.lines.size() + 1)) + quotedName(line);
  }
  return list;
}

QString resolveFile(const QString& cueFolder, const QString& name, const QString& audioExtensions) {
  QString folder = cueFolder;
  if (!folder.endsWith(u'/')) folder += u'/';
  QString slashed = name;
  slashed.replace(u'\\', u'/');
  const QString written = QDir::cleanPath(QDir::isAbsolutePath(slashed) ? slashed : folder + slashed);
  if (isRegularFile(written)) return written;
  // From a pattern such as "*.mp3" the part from the first dot is taken; a pattern without a dot
  // is skipped.
  for (const QString& pattern : audioExtensions.split(u';', Qt::SkipEmptyParts)) {
    const int dot = pattern.indexOf(u'.');
    if (dot < 0) continue;
    const QString candidate = withExtension(written, pattern.mid(dot));
    if (isRegularFile(candidate)) return candidate;
  }
  // The returned path may not exist, so a caller has to test it before playing, as LoadCueSheet
  // does.
  return written;
}

}  // namespace cue_sheet
