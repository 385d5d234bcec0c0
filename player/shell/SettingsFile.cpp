#include "player/shell/SettingsFile.h"

#include <QFile>
#include <QSaveFile>

#include "platform/crypto/UserSecret.h"
#include "player/shell/MyUtils.h"

namespace settings_file {

namespace {

// The lists that lines 7, 13 and 14 index: the record formats, the bit rates and the CDDB servers.
constexpr int kFormatCount = 7;
constexpr int kBitrateCount = 7;
constexpr int kCddbServerCount = 11;

// Line n (1-based), or nullopt when the file is shorter.
std::optional<QString> line(const QStringList& lines, int n) {
  if (n < 1 || n > lines.size()) return std::nullopt;
  return lines[n - 1];
}

QString field(const QString& text, int n) { return MyUtils::GetField(text, n, 1); }

// A whole decimal number, or the fallback when the text is not one.
int numberOr(const QString& text, int fallback) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : fallback;
}

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

std::string keyFileOrDefault(const QString& keyFile) {
  return keyFile.isEmpty() ? platform::crypto::defaultKeyFile() : keyFile.toStdString();
}

// Untagged text is a password written before the protection existed: it reads as it stands. Protected
// text that does not open is no password at all: it is kept aside, as stored.
void readPassword(const QString& stored, const QString& keyFile, SettingsValues& v) {
  if (stored.isEmpty()) return;
  const auto plain = platform::crypto::unprotectText(stored.toStdString(), keyFileOrDefault(keyFile));
  if (plain) {
    v.proxyPassword = QString::fromStdString(*plain);
  } else if (platform::crypto::isProtected(stored.toStdString())) {
    v.proxyPasswordLocked = stored;
  } else {
    v.proxyPassword = stored;
  }
}

QString writePassword(const QString& plain, const QString& locked, const QString& keyFile) {
  if (plain.isEmpty()) return locked;
  // Without a usable key the password is left out rather than written in the clear.
  return QString::fromStdString(platform::crypto::protectText(plain.toStdString(), keyFileOrDefault(keyFile)));
}

// An item index of a list of `count` items, or the fallback when the text is none.
int indexOr(const QString& text, int fallback, int count) {
  const int index = numberOr(text, fallback);
  return index >= 0 && index < count ? index : fallback;
}

// "%.3d" of the code; each of its digits must be an item of the mode boxes (0..2).
std::optional<int> parseModeOrder(const QString& text) {
  if (text.size() != 3) return std::nullopt;
  for (const QChar c : text)
    if (c < u'0' || c > u'2') return std::nullopt;
  return text.toInt();
}

void readFlagsLine(const QString& text, SettingsValues& v) {
  v.enableEq = field(text, 1) == "1";
  v.sampleFloat = field(text, 2) == "1";
  v.highPriority = field(text, 3) == "1";
  v.alwaysOnTop = field(text, 4) == "1";
  v.minToTray = field(text, 5) == "1";
}

void readEqualizerLine(const QString& text, SettingsValues& v) {
  if (text.size() <= 12) return;  // too short to hold seven positions: the sliders stay centred
  for (int band = 0; band < 7; ++band) {
    const int position = numberOr(field(text, band + 1), 15);
    v.eqPositions[band] = position < 0 || position > 30 ? 15 : position;
  }
}

void readRipLine(const QString& text, SettingsValues& v) {
  const QString dir = field(text, 1);
  v.ripDir = dir.isEmpty() ? v.recordDir : dir;
  v.ripFormat = indexOr(field(text, 2), 0, kFormatCount);
  v.ripBitrate = indexOr(field(text, 3), 4, kBitrateCount);
}

void readProxyLine(const QString& text, const QString& keyFile, SettingsValues& v) {
  v.proxyHost = field(text, 1);
  v.proxyPort = field(text, 2);
  v.proxyUser = field(text, 3);
  readPassword(field(text, 4), keyFile, v);
  v.useCddb = field(text, 5) == "1";
  v.cddbServer = indexOr(field(text, 6), 0, kCddbServerCount);
}

void readRemoteLine(const QString& text, SettingsValues& v) {
  v.useIrRc = field(text, 1) == "1";
  v.irComPort = field(text, 2);
  v.powerState = field(text, 3);
  v.irPlayerClass = field(text, 4);
}

}  // namespace

SettingsValues defaults(const QString& appDir) {
  SettingsValues v;
  v.recordDir = appDir + "Record";
  v.radioListPath = appDir + "RLists/Lirano.rls";
  v.ripDir = v.recordDir;
  return v;
}

SettingsValues parse(const QStringList& lines, const QString& appDir, const QString& keyFile) {
  SettingsValues v = defaults(appDir);
  if (auto text = line(lines, 1); text && !text->isEmpty()) v.recordDir = *text;
  v.ripDir = v.recordDir;
  if (auto text = line(lines, 2)) {
    bool ok = false;
    const int volume = text->trimmed().toInt(&ok);
    if (ok) v.volume = std::clamp(volume, 0, 60);
  }
  if (auto text = line(lines, 3); text && !text->isEmpty()) v.radioListPath = *text;
  if (auto text = line(lines, 4)) v.cdDriveText = *text;
  if (auto text = line(lines, 5)) v.playFullDir = *text != "0";
  if (auto text = line(lines, 6)) v.repeat = *text != "0";
  if (auto text = line(lines, 7)) {
    v.recFormat = indexOr(field(*text, 1), 0, kFormatCount);
    v.recBitrate = indexOr(field(*text, 2), 4, kBitrateCount);
  }
  if (auto text = line(lines, 8)) v.soundFontList = *text;
  if (auto text = line(lines, 9)) v.mixerId = std::max(0, numberOr(*text, 0));
  if (auto text = line(lines, 10)) v.modeOrder = parseModeOrder(*text).value_or(12);
  if (auto text = line(lines, 11)) readFlagsLine(*text, v);
  if (auto text = line(lines, 12)) readEqualizerLine(*text, v);
  if (auto text = line(lines, 13)) readRipLine(*text, v);
  if (auto text = line(lines, 14)) readProxyLine(*text, keyFile, v);
  if (auto text = line(lines, 15)) readRemoteLine(*text, v);
  return v;
}

QString modeOrderText(int code) { return QString::asprintf("%.3d", code); }

QStringList lines(const SettingsValues& v, const QString& keyFile) {
  QStringList out;
  out << v.recordDir;
  out << QString::number(v.volume.value_or(0));
  out << v.radioListPath;
  out << v.cdDriveText;
  out << flag(v.playFullDir);
  out << flag(v.repeat);
  out << QString("%1^%2^").arg(v.recFormat).arg(v.recBitrate);
  out << v.soundFontList;
  out << QString::number(v.mixerId);
  out << modeOrderText(v.modeOrder);
  QString flags;
  for (bool on : {v.enableEq, v.sampleFloat, v.highPriority, v.alwaysOnTop, v.minToTray}) flags += flag(on) + "^";
  out << flags;
  QString eq;
  for (int position : v.eqPositions) eq += QString::number(position) + "^";
  out << eq;
  out << QString("%1^%2^%3^").arg(v.ripDir).arg(v.ripFormat).arg(v.ripBitrate);
  out << QString("%1^%2^%3^%4^%5^%6^")
             .arg(v.proxyHost, v.proxyPort, v.proxyUser, writePassword(v.proxyPassword, v.proxyPasswordLocked, keyFile), flag(v.useCddb))
             .arg(v.cddbServer);
  out << QString("%1^%2^%3^").arg(flag(v.useIrRc), v.irComPort, v.powerState) +
             (v.irPlayerClass.isEmpty() ? QString() : v.irPlayerClass + "^");
  while (out.size() < kLineCount) out << "0";
  return out;
}

}  // namespace settings_file

namespace text_files {

std::optional<QStringList> readLines(const QString& path, qint64 maxBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.read(maxBytes);
  if (bytes.isEmpty()) return QStringList{};
  QString text = QString::fromUtf8(bytes);
  text.replace("\r\n", "\n");
  QStringList result = text.split(u'\n');
  if (text.endsWith(u'\n')) result.removeLast();  // the last line's end is not a line of its own
  return result;
}

bool writeLinesAtomically(const QString& path, const QStringList& lines) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray bytes;
  for (const QString& text : lines) bytes += text.toUtf8() + "\r\n";
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace text_files
