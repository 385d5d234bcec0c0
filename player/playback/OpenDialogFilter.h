// The open dialog's filter and the list of playable extensions, built from the library's own formats
// and the formats every plug-in declares; and the classic "Name|patterns|..." filter in Qt's form.
#pragma once

#include <QString>

#include <vector>

namespace open_dialog_filter {

struct Format {
  QString name;        // "FLAC"
  QString extensions;  // "*.flac;*.fla"
};

struct Result {
  QString filter;           // "All Audio Files|...|CUE Files (*.cue)|*.cue|BASS built-in|...|FLAC (*.flac)|*.flac"
  QString audioExtensions;  // "*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif;*.flac;"
};

// The formats of each loaded plug-in, in load order.
Result build(const std::vector<std::vector<Format>>& pluginFormats);

// "Name|*.a;*.b|Other|*.c" as Qt's "Name (*.a *.b);;Other (*.c)". A name that already shows its
// patterns in brackets keeps them as they are.
QString toQtFilter(const QString& classicFilter);

}  // namespace open_dialog_filter
