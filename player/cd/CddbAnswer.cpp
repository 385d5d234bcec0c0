/*
 * Turns the body of a CDDB answer into lines, then into a match or a list of titles, and puts
 * titles into list lines. A match is accepted only if both its words have the expected form, since
 * they become part of the next request. Unusable input yields an empty result or the unchanged
 * line.
 */
#include "player/cd/CddbAnswer.h"

#include <QStringDecoder>

namespace lirano::cd {
namespace {

bool lowerLetters(const QString& text) {
  if (text.isEmpty() || text.size() > 32) return false;
  for (QChar c : text)
    if (c < u'a' || c > u'z') return false;
  return true;
}

bool eightHexDigits(const QString& text) {
  if (text.size() != 8) return false;
  for (QChar c : text)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
  return true;
}

QueryMatch matchFrom(const QStringList& words, int categoryWord) {
  QueryMatch match;
  // Both words must exist: for "200 rock 9A0B1C0D Name" the category is word 1, so at least three
  // words are needed.
  if (words.size() < categoryWord + 2) return match;
  const QString& category = words[categoryWord];
  const QString& discId = words[categoryWord + 1];
  if (!lowerLetters(category) || !eightHexDigits(discId)) return match;
  match.found = true;
  match.category = category;
  match.discId = discId.toLower();
  return match;
}

}  // namespace

QStringList answerLines(const QByteArray& body) {
  const QByteArray capped = body.left(kMaxCddbAnswer);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(capped);
  if (utf8.hasError()) text = QString::fromLatin1(capped);
  // CR LF goes first; otherwise each pair would become two line breaks and add an empty line.
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  QStringList lines = text.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QueryMatch parseQueryAnswer(const QStringList& lines) {
  if (lines.isEmpty()) return {};
  const QString& status = lines.first();
  if (status.startsWith("200")) return matchFrom(status.split(' ', Qt::SkipEmptyParts), 1);
  if (status.startsWith("21") && lines.size() > 1) return matchFrom(lines[1].split(' ', Qt::SkipEmptyParts), 0);
  return {};
}

QStringList readAnswerTitles(const QStringList& lines) {
  QStringList titles;
  for (const QString& line : lines) {
    if (line.startsWith('#') || !line.startsWith("TTITLE")) continue;
    QString title = (line + "=").section('=', 1, 1);
    title.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    titles << title.left(kMaxCddbTitle);
  }
  return titles;
}

QString renamedTrackLine(const QString& line, int index, const QString& title) {
  const QString placeholder = QString::asprintf("Track %.2d", index + 1);
  const qsizetype at = line.indexOf(placeholder, 0, Qt::CaseSensitive);
  // A line that already shows a CD-TEXT title normally has no placeholder and stays as it is. With
  // index 2 and the title "Intro", "Track 03 (4:05)" becomes "03.Intro (4:05)".
  if (at < 0) return line;
  QString renamed = line;
  renamed.replace(at, placeholder.size(), QString::asprintf("%.2d.", index + 1) + title);
  return renamed;
}

}  // namespace lirano::cd
