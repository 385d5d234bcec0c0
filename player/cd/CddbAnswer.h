// Reading the answers of a CDDB server (outside input): the query's match and the read's titles, and
// renaming the placeholders of the track list.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lirano::cd {

constexpr qsizetype kMaxCddbAnswer = 64 * 1024;  // bytes of an answer body that are read
constexpr qsizetype kMaxCddbTitle = 256;         // characters of one title

// The body as lines: UTF-8 when it is valid UTF-8, Latin-1 otherwise; split at CR LF, CR or LF.
QStringList answerLines(const QByteArray& body);

struct QueryMatch {
  bool found = false;
  QString category;  // lower-case letters only
  QString discId;    // eight hexadecimal digits
};

// A "200" line names one match in its words 2 and 3; a "21x" line is followed by the matches, the first
// of which is taken (its words 1 and 2). Anything else, or a match whose category or disc ID is not of
// the CDDB form (they go into the next request), is no match.
QueryMatch parseQueryAnswer(const QStringList& lines);

// The titles of the "TTITLE" lines in order (the n-th names the n-th track, whatever its number): the
// text after the first '=' up to the next '=', without control characters, cut to kMaxCddbTitle.
// Lines beginning with '#' are skipped.
QStringList readAnswerTitles(const QStringList& lines);

// The list line with its first "Track %.2d" (index + 1) replaced by "%.2d.%s" (index + 1, title).
QString renamedTrackLine(const QString& line, int index, const QString& title);

}  // namespace lirano::cd
