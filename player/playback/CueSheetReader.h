// The reading rules of CUE sheets, apart from the form: the words FILE, TITLE and INDEX are looked for
// anywhere in a line, names are taken from between double quotes, INDEX gives minutes and seconds.
// A CUE sheet is outside input: nothing here assumes a well-formed line.
#pragma once

#include <QString>
#include <QStringList>

namespace cue_sheet {

// The text after the first double quote of the line up to the next one (to the end of the line when
// the closing quote is missing); empty when the line has no quote.
QString quotedName(const QString& line);

// m * 60 + s of the minutes before the line's first colon (m: the run of digits ending there, so a
// long mix's "123:45:00" reads whole) and the two characters after it (s); characters that are not
// digits count as nothing, so a broken time reads as 0.
int indexSeconds(const QString& line);

// The lines of a sheet's bytes: UTF-8 when they are valid UTF-8, otherwise Windows-1252 (older sheets
// written on Windows); CR LF or LF line ends.
QStringList decodeLines(const QByteArray& bytes);

// What a sheet naming one file holds: the caret fields after the track count and the file
// (title 1, start 1, title 2, start 2, ... each followed by '^').
struct SingleFile {
  bool fileSeen = false;
  bool secondFile = false;  // the sheet names more than one file
  QString fileName;         // as written in the FILE line
  int trackCount = 0;
  QString trackFields;      // "title^start^title^start^..."
  QStringList titles;
};
SingleFile readSingleFile(const QStringList& lines);

// A sheet naming several files as a plain list: one path per FILE line (resolved) and one numbered
// line per TITLE after the first FILE line.
struct PlainList {
  QStringList paths;
  QStringList lines;  // "01. title", "02. title", ...
};
PlainList readAsList(const QStringList& lines, const QString& cueFolder, const QString& audioExtensions);

// The audio file of a FILE line: the sheet's folder + the name (an absolute name stands alone; "\\"
// separates folders as "/" does, for sheets written on Windows); when
// that is no regular file, the same name with each extension of `audioExtensions` in turn; when none
// is found, the first candidate as it stands.
QString resolveFile(const QString& cueFolder, const QString& name, const QString& audioExtensions);

}  // namespace cue_sheet
