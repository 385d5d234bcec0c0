#include "player/playback/OpenDialogFilter.h"

#include <QStringList>

namespace open_dialog_filter {

Result build(const std::vector<std::vector<Format>>& pluginFormats) {
  QString filter = "BASS built-in|*.mp3;*.mp2;*.mp1;*.ogg;*.wav*;*.aif";
  QString extensions = "*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif;";
  for (const auto& plugin : pluginFormats) {
    for (const Format& format : plugin) {
      filter += "|" + format.name + " (" + format.extensions + ")|" + format.extensions;
      extensions += format.extensions + ";";
    }
  }
  return {"All Audio Files|" + extensions + "*.cue|CUE Files (*.cue)|*.cue|" + filter, extensions};
}

QString toQtFilter(const QString& classicFilter) {
  const QStringList parts = classicFilter.split(u'|');
  QStringList entries;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns) pattern = pattern.trimmed();
    QString name = parts[i];
    // Qt reads the patterns from the brackets at the end of the name; a classic name may already
    // show its own, which then must be the real ones.
    const int bracket = name.lastIndexOf(u'(');
    if (bracket >= 0 && name.endsWith(u')')) name = name.left(bracket).trimmed();
    entries << name + " (" + patterns.join(u' ') + ")";
  }
  return entries.join(";;");
}

}  // namespace open_dialog_filter
