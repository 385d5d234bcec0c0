// libFuzzer target: any bytes as a CDDB server's answer, read as a query answer and as a read answer,
// and the titles put into list lines.
#include <cstddef>
#include <cstdint>

#include "player/cd/CddbAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lirano::cd;
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList lines = answerLines(body);
  const QueryMatch match = parseQueryAnswer(lines);
  if (match.found) {
    // What goes into the next request URL is of the CDDB form only.
    if (match.discId.size() != 8 || match.category.isEmpty()) __builtin_trap();
    for (QChar c : match.category + match.discId)
      if (!c.isLetterOrNumber() || c.unicode() > 127) __builtin_trap();
  }
  int n = 0;
  for (const QString& title : readAnswerTitles(lines)) {
    if (title.size() > kMaxCddbTitle || title.contains('=') || title.contains('\n')) __builtin_trap();
    (void)renamedTrackLine(QString::asprintf("Track %.2d (1:00)", n + 1), n, title);
    ++n;
  }
  return 0;
}
