/*
 * Reads and writes radio lists, text files with fixed lines for each station and a line of flags,
 * and picks display titles out of stream metadata. Proxy credentials are protected on the way into
 * the file and opened on the way back, so the list in memory holds them as plain text. Reading
 * ends with padding, which the form relies on when it indexes the list. The title functions do not
 * touch the list and return no value when their field is absent.
 */
#include "player/radio/RadioList.h"

#include <cstdio>
#include <cstring>

#include "platform/crypto/UserSecret.h"
#include "player/shell/SettingsFile.h"

namespace lirano::radio {
namespace {

constexpr int kMaxTitle = 255;

QString fromBytes(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

std::string keyOrDefault(const std::string& keyFile) {
  return keyFile.empty() ? platform::crypto::defaultKeyFile() : keyFile;
}

}  // namespace

void padRadioList(QStringList& list) {
  while (list.size() < kFlagLine) list << QString();
  // An existing flag line is kept even when it is short, since stationFlag takes a missing
  // character as off.
  if (list.size() == kFlagLine) list << QString(kStations, u'0');
}

bool stationFlag(const QStringList& list, int station) {
  if (list.size() <= kFlagLine || station < 1 || station > kStations) return false;
  const QString& flags = list[kFlagLine];
  return station <= flags.size() && flags[station - 1] == u'1';
}

QString proxyForFile(const QString& proxy, const std::string& keyFile) {
  // The last '@' divides, because a password may contain one: "joe:a@b@host:80" gives "joe:a@b"
  // and "host:80".
  const qsizetype at = proxy.lastIndexOf(u'@');
  if (at <= 0) return proxy;
  const std::string secret = platform::crypto::protectText(proxy.left(at).toStdString(), keyOrDefault(keyFile));
  // Without a key there is nothing safe to write: the credentials are left out rather than kept clear.
  return (secret.empty() ? QString() : QString::fromStdString(secret) + u'@') + proxy.mid(at + 1);
}

QString proxyFromFile(const QString& line, const std::string& keyFile) {
  const qsizetype at = line.lastIndexOf(u'@');
  if (at <= 0) return line;
  const std::string head = line.left(at).toStdString();
  if (!platform::crypto::isProtected(head)) return line;  // an older list: plain text
  const auto plain = platform::crypto::unprotectText(head, keyOrDefault(keyFile));
  // If the credentials cannot be opened, as with another key, the server part alone is kept.
  return plain ? QString::fromStdString(*plain) + u'@' + line.mid(at + 1) : line.mid(at + 1);
}

std::optional<QStringList> readRadioListFile(const QString& path, const std::string& keyFile) {
  auto lines = text_files::readLines(path);
  if (!lines) return std::nullopt;
  QStringList list = *lines;
  for (int station = 1; station <= kStations && proxyLine(station) < list.size(); ++station)
    list[proxyLine(station)] = proxyFromFile(list[proxyLine(station)], keyFile);
  padRadioList(list);
  return list;
}

bool writeRadioListFile(const QString& path, const QStringList& list, const std::string& keyFile) {
  // Works on a copy, so the caller's list keeps its readable credentials.
  QStringList lines = list;
  for (int station = 1; station <= kStations && proxyLine(station) < lines.size(); ++station)
    lines[proxyLine(station)] = proxyForFile(lines[proxyLine(station)], keyFile);
  return text_files::writeLinesAtomically(path, lines);
}

bool migrateOldList(const QString& oldList, const QString& target) {
  // rename() replaces the target in one step: the old target is never gone while the move can fail.
  return std::rename(oldList.toLocal8Bit().constData(), target.toLocal8Bit().constData()) == 0;
}

std::vector<std::pair<int, QString>> headerReports(const std::vector<std::string>& headers) {
  std::vector<std::pair<int, QString>> reports;
  for (const std::string& h : headers) {
    if (h.compare(0, 9, "icy-name:") == 0) {
      reports.emplace_back(3, fromBytes(h.substr(9)));
    } else if (h.compare(0, 7, "icy-br:") == 0) {
      const QString value = fromBytes(h.substr(7));
      reports.emplace_back(4, "bitrate: " + value + " kbps");
      // A value with other characters is reported a second time without the unit: "128" gives one
      // report, "128,128" two.
      const bool plain = std::all_of(value.begin(), value.end(), [](QChar c) { return c == u' ' || c.isDigit(); });
      if (!plain) reports.emplace_back(4, "bitrate: " + value);
    }
  }
  return reports;
}

std::optional<QString> shoutcastTitle(const std::string& meta) {
  const size_t key = meta.find("StreamTitle=");
  if (key == std::string::npos) return std::nullopt;
  // 12 is the length of "StreamTitle=".
  size_t start = key + 12;
  size_t end;
  if (start < meta.size() && meta[start] == '\'') {
    ++start;
    // The field ends at the quote that is followed by ';' (a ';' inside the title does not end it),
    // or, with that quote missing, at the end of the text.
    end = meta.find("';", start);
    if (end == std::string::npos) {
      end = meta.size();
      // Drops a closing quote that has no ';' after it. The comparison keeps a lone opening quote
      // from moving the end before the start.
      if (end > start && meta[end - 1] == '\'') --end;
    }
  } else {
    end = meta.find(';', start);
    if (end == std::string::npos) end = meta.size();
  }
  return fromBytes(meta.substr(start, end - start)).left(kMaxTitle);
}

std::optional<QString> oggTitle(const std::vector<std::string>& comments) {
  // Field names of Vorbis comments are case-insensitive.
  std::optional<std::string> artist, title;
  for (const std::string& c : comments) {
    // The first field of each kind wins; later ones are passed over.
    if (!artist && startsWithNoCase(c, "artist=")) artist = c.substr(7);
    else if (!title && startsWithNoCase(c, "title=")) title = c.substr(6);
  }
  if (!artist && !title) return std::nullopt;
  QString text;
  if (artist) {
    // Beside a title only the artist text up to the first comma is used: "A, B" with "Song" gives
    // "A - Song".
    if (title) text = fromBytes(artist->substr(0, artist->find(','))).left(kMaxTitle) + " - ";
    else text = fromBytes(*artist).left(kMaxTitle);
  }
  if (title) text += fromBytes(*title).left(kMaxTitle);
  return text;
}

std::optional<QString> wmaTitle(const std::string& tag) {
  const QString upper = fromBytes(tag).left(kMaxTitle).toUpper();
  // The order sets the priority: a caption wins even when a title stands before it in the tag.
  for (const char* key : {"CAPTION=", "TITLE="}) {
    const qsizetype at = upper.indexOf(QLatin1String(key));
    if (at >= 0) return upper.mid(at + static_cast<qsizetype>(std::strlen(key)));
  }
  return std::nullopt;
}

std::vector<std::string> tagStrings(const char* block, size_t maxStrings) {
  std::vector<std::string> out;
  if (!block) return out;
  // The block is a row of zero-terminated strings closed by an empty one: "a", "bc" and an empty
  // string give two entries. The maximum bounds the walk if that end is far off.
  while (*block && out.size() < maxStrings) {
    out.emplace_back(block);
    block += out.back().size() + 1;
  }
  return out;
}

}  // namespace lirano::radio
