#include "player/cd/CdPlayback.h"

#include <QtGlobal>

#include "player/shell/MyUtils.h"

namespace lirano::cd {

QStringList cddbServerLines() {
  static const char* const locations[] = {
      "Random freedb server", "Vienna, Austria",    "Sydney, Australia", "MB Canada",  "Montreal, QC Canada",
      "Berlin, Germany *",    "Madrid, Spain",      "Tampere, Finland",  "Saint-Petersburg, Russia",
      "London, UK",           "San Jose, CA USA"};
  // gnudb.org answers the CDDB protocol over HTTP today; it keeps no regional mirrors of its own, so
  // every line asks it (the location texts stay, as users know them).
  QString host = qEnvironmentVariable("LIRANO_CDDB_HOST").trimmed();
  if (host.isEmpty() || host.contains(' ')) host = "gnudb.gnudb.org";
  QStringList lines;
  for (const char* location : locations) lines << host + " " + QString::fromLatin1(location);
  return lines;
}

QString cddbHostOf(const QString& serverLine) { return serverLine.section(' ', 0, 0); }

QString cddbHelloPart() {
  QString host = qEnvironmentVariable("LIRANO_CDDB_HELLO_HOST");
  host.removeIf([](QChar c) { return !(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-'; });
  if (host.isEmpty()) host = "localhost";
  return "&hello=BrevoInc+" + host + "+Lirano+1.0.14&proto=5";
}

QString cddbQueryPath(const QString& discIdentification) {
  return "/~cddb/cddb.cgi?cmd=cddb+query+" + MyUtils::SpacesToPlus(discIdentification) + cddbHelloPart();
}

QString cddbReadPath(const QString& category, const QString& discId) {
  return "/~cddb/cddb.cgi?cmd=cddb+read+" + MyUtils::SpacesToPlus(category + " " + discId) + cddbHelloPart();
}

}  // namespace lirano::cd
