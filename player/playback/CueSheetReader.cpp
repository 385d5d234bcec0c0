#include "player/playback/CueSheetReader.h"

#include <QDir>
#include <QFileInfo>

namespace cue_sheet {

namespace {

int twoDigits(const QString& text) {
  int value = 0;
  for (const QChar c : text)
    if (c.isDigit() && c.unicode() < 128) value = value * 10 + (c.unicode() - '0');
  return value;
}

QString withExtension(const QString& path, const QString& extension) {
  const int slash = path.lastIndexOf(u'/');
  const int dot = path.lastIndexOf(u'.');
  const QString stem = dot > slash ? path.left(dot) : path;
  return stem + extension;
}

bool isRegularFile(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

}  // namespace

QString quotedName(const QString& line) {
  const int open = line.indexOf(u'"');
  if (open < 0) return {};
  const int close = line.indexOf(u'"', open + 1);
  return close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1);
}

int indexSeconds(const QString& line) {
  const int colon = line.indexOf(u':');
  if (colon < 0) return 0;
  const int from = std::max(0, colon - 2);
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
    if (sheet.fileSeen && line.contains("TITLE")) {
      const QString title = quotedName(line);
      sheet.trackFields += title + "^";
      sheet.titles << title;
      titlePending = true;
      ++sheet.trackCount;
    }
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
  const QString written = QDir::cleanPath(QDir::isAbsolutePath(name) ? name : folder + name);
  if (isRegularFile(written)) return written;
  for (const QString& pattern : audioExtensions.split(u';', Qt::SkipEmptyParts)) {
    const int dot = pattern.indexOf(u'.');
    if (dot < 0) continue;
    const QString candidate = withExtension(written, pattern.mid(dot));
    if (isRegularFile(candidate)) return candidate;
  }
  return written;
}

}  // namespace cue_sheet
