/*
 * Collects the player's stateless helpers for text, files, programs, windows and the keyboard.
 * Dialogs, processes and desktop calls are passed on to the platform layer, with checks and
 * defaults added around them. ScanFolderTree starts a recursive scan with a fresh record of
 * visited folders, and LcdCharset sends each character through Windows-1251 before looking it up
 * in the display's table. Delay and SendKeyToWindow process pending events, so other handlers of
 * the program can run before they return.
 */
#include "player/shell/MyUtils.h"

#include <fnmatch.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QThread>

#include <cstring>
#include <filesystem>
#include <set>

#include "platform/dialogs/DialogService.h"
#include "platform/process/Processes.h"
#include "platform/vcl/ListBox.h"

namespace MyUtils {

namespace {

// The display's character generator codes for Windows-1251 characters 192..255.
constexpr unsigned char kLcdCyrillic[64] = {
    65,  160, 66,  161, 224, 69,  163, 164, 165, 166, 75,  167, 77,  72,  79,  168,  // 192..207
    80,  67,  84,  169, 170, 88,  225, 171, 172, 226, 173, 174, 98,  175, 176, 177,  // 208..223
    97,  178, 179, 180, 227, 101, 182, 183, 184, 185, 186, 187, 188, 189, 111, 190,  // 224..239
    112, 99,  191, 121, 228, 120, 229, 192, 193, 230, 194, 195, 196, 197, 198, 199,  // 240..255
};

// One character in Windows-1251, '?' when the code page lacks it.
char toWindows1251(const QString& character) {
  // The converter is opened on the first call and kept for the life of the program. Its conversion
  // state is shared by all calls, so they must not run on several threads at once.
  static iconv_t converter = iconv_open("CP1251", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return '?';
  QByteArray utf8 = character.toUtf8();
  char* in = utf8.data();
  size_t inLeft = static_cast<size_t>(utf8.size());
  char out = '?';
  char* outPtr = &out;
  size_t outLeft = 1;
  // Puts the converter back into its initial state, so a character that failed earlier cannot
  // affect this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  // There is room for exactly one byte. If it is still unused, nothing was converted, and '?' is
  // returned as for an error.
  if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) return '?';
  return out;
}

// Windows masks: "*.*" stands for every name; matching ignores case.
bool matchesMask(const std::string& name, const std::string& mask) {
  // fnmatch would demand a real dot for "*.*" and miss a name like "README", so this case is
  // settled first.
  if (mask == "*.*" || mask == "*") return true;
  // FNM_PERIOD keeps wildcards from matching a leading dot: "*.mp3" takes "Song.MP3" but not
  // ".song.mp3".
  return fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0;
}

// Appends the matching files of a folder first and then descends into its subfolders, skipping
// those whose names start with a dot. The order within a folder is whatever the file system
// delivers, so the result is not sorted. A folder that cannot be read is passed over silently.
void scanFolder(QStringList& list, std::string folder, const std::string& mask, std::set<std::pair<dev_t, ino_t>>& seen) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  struct stat info {};
  // Linked folders can form loops; every real folder is scanned once.
  if (::stat(folder.c_str(), &info) != 0 || !seen.insert({info.st_dev, info.st_ino}).second) return;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return;
  std::vector<std::string> subFolders;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec)) {
      if (!name.empty() && name[0] != '.') subFolders.push_back(folder + name);
    } else if (matchesMask(name, mask)) {
      list.append(QString::fromStdString(folder + name));
    }
  }
  for (const std::string& sub : subFolders) scanFolder(list, sub, mask, seen);
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool InputText(const QString& caption, const QString& prompt, bool masked, QString& text) {
  return platform::dialogs::DialogService::instance().inputText(caption, prompt, masked, text);
}

bool BrowseFolder(const QString& title, QString& folder) {
  // folder is both the starting point and the result. A path that is no longer a folder is emptied
  // first, so the dialog does not start from it.
  if (!folder.isEmpty() && !QFileInfo(folder).isDir()) folder.clear();
  return platform::dialogs::DialogService::instance().browseFolder(title, folder);
}

// Returns count fields starting with number first, counted from 1. Each field is collected
// together with the separator that ends it, and the final separator is chopped off: for "a;b;c;"
// with first 2 and count 1, "b;" is collected and "b" returned.
QString GetField(const QString& text, int first, int count, QChar separator) {
  QString result;
  const int last = first + count - 1;
  int field = 1;
  for (const QChar c : text) {
    if (field > last) break;
    if (field >= first) result += c;
    if (c == separator) ++field;
  }
  if (!result.isEmpty()) result.chop(1);
  return result;
}

// This process is in the list too, so only a count above 1 means another instance. Just the file
// name is compared, so a copy started from another folder counts as well.
bool InstanceRunning() {
  const std::string own = baseName(platform::process::ownExecutable());
  if (own.empty()) return false;
  int count = 0;
  for (const auto& process : platform::process::listProcesses())
    if (baseName(process.executable) == own) ++count;
  return count > 1;
}

// Unlike InstanceRunning this compares the whole path, ignoring case, and leaves out the calling
// process. With several matches the last one listed wins; 0 means none.
pid_t FindInstanceProcess(const QString& path) {
  const pid_t self = ::getpid();
  pid_t found = 0;
  for (const auto& process : platform::process::listProcesses()) {
    if (process.pid == self) continue;
    if (QString::fromStdString(process.executable).compare(path, Qt::CaseInsensitive) == 0) found = process.pid;
  }
  return found;
}

pid_t WindowProcessId(WindowHandle window) {
  return static_cast<pid_t>(platform::desktop::windowInfo(window).pid);
}

// A null className or caption matches any window, while an empty but non-null one must really be
// empty in the window. The class may match either the class or the instance name. The first hit is
// returned, or 0 if there is none.
WindowHandle FindProcessWindow(pid_t pid, const QString& className, const QString& caption) {
  for (const auto& window : platform::desktop::topLevelWindows()) {
    if (static_cast<pid_t>(window.pid) != pid) continue;
    if (!className.isNull()) {
      const std::string wanted = className.toStdString();
      if (window.className != wanted && window.instanceName != wanted) continue;
    }
    if (!caption.isNull() && QString::fromStdString(window.caption) != caption) continue;
    return window.id;
  }
  return 0;
}

bool KillProcess(pid_t pid) { return platform::process::terminateProcess(pid); }

void ScanFolderTree(QStringList& list, const QString& folder, const QString& mask) {
  // The set lives for one call only, so a later scan visits the same folders again. Results are
  // added to list without clearing it.
  std::set<std::pair<dev_t, ino_t>> seen;
  scanFolder(list, folder.toStdString(), mask.toStdString(), seen);
}

void FitListWidth(platform::vcl::ListBox* listBox) {
  if (!listBox) return;
  const QFontMetrics metrics(listBox->font());
  int widest = 0;
  // Measured in pixels with the list's own font, since the text with the most characters need not
  // be the widest.
  for (int i = 0; i < listBox->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(listBox->item(i)->text()));
  listBox->setHorizontalExtent(widest + 10);
}

void SendKeyToWindow(WindowHandle window, unsigned virtualKey, unsigned modifiers, int holdMs, bool extended) {
  if (!platform::desktop::windowExists(window)) return;
  platform::desktop::sendKey(window, virtualKey, modifiers, holdMs, extended);
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// Waits without freezing the windows. Handlers can run meanwhile, so callers must not rely on
// unchanged state afterwards. Sleeping in 10 ms steps makes the wait overshoot a little: 25 ms
// ends after about 30.
void Delay(int ms) {
  if (ms <= 0) return;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    QThread::msleep(10);
  }
}

QString SystemErrorText(int code) {
  char buffer[512];
  // This form of strerror_r returns the text and may leave buffer unused, so only the returned
  // pointer counts. The mask keeps the low 16 bits: 0x10002 is looked up as 2.
  const char* text = strerror_r(code & 0xFFFF, buffer, sizeof buffer);
  return QString::fromLocal8Bit(text);
}

pid_t StartProgram(const QString& commandLine, int x, int y, int width, int height) {
  const std::string line = commandLine.trimmed().toStdString();
  std::vector<std::string> argv;
  // A program path with spaces must run that program, never a shorter path's program.
  if (!platform::process::findProgram(line).empty() && line.find('/') != std::string::npos)
    argv.push_back(line);
  else
    argv = platform::process::splitCommandLine(line);
  if (argv.empty()) return 0;
  // -1 stands for "not given", and a size or position counts only when both of its values are
  // present.
  const bool hasSize = width != -1 && height != -1;
  const bool hasPosition = x != -1 && y != -1;
  if (hasSize || hasPosition) {
    std::string geometry;
    if (hasSize) geometry += std::to_string(width) + "x" + std::to_string(height);
    // Negative numbers bring their own sign: 800 x 600 at 10, -20 becomes "800x600+10-20".
    if (hasPosition) geometry += (x < 0 ? "" : "+") + std::to_string(x) + (y < 0 ? "" : "+") + std::to_string(y);
    // The option goes right behind the program name, ahead of the program's own arguments. It only
    // has an effect in programs that understand -geometry.
    argv.insert(argv.begin() + 1, {"-geometry", geometry});
  }
  return platform::process::spawnProgram(argv);
}

// Produces one display byte per character. Codes below 192 pass unchanged; from 192 on the table
// decides, so code 193 reads entry 1 and gives 160.
QByteArray LcdCharset(const QString& text) {
  QByteArray bytes;
  bytes.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    // A surrogate pair is converted as one character, so an emoji yields one '?' instead of two.
    const int length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const auto code = static_cast<unsigned char>(toWindows1251(text.mid(i, length)));
    bytes.append(static_cast<char>(code >= 192 ? kLcdCyrillic[code - 192] : code));
    i += length - 1;
  }
  return bytes;
}

void MonitorOn() { platform::desktop::monitorOn(); }
void MonitorLowPower() { platform::desktop::monitorLowPower(); }

// This is the kernel's major version: strtol stops at the first dot, so a release of "6.8.0" gives
// 6. A failed call or a release without a leading number gives -1.
int OsMajorVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return -1;
  char* end = nullptr;
  const long major = std::strtol(name.release, &end, 10);
  return end == name.release ? -1 : static_cast<int>(major);
}

// Replaces characters one for one, so "a/b:c" becomes "a_b_c". The result is never empty, but
// different texts can end up with the same name.
QString SafeFileName(const QString& text) {
  static const QString reserved = QStringLiteral("\\/:*?\"<>|");
  QString name;
  name.reserve(text.size());
  for (const QChar c : text) name += (reserved.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7F) ? u'_' : c;
  if (name.isEmpty()) return QStringLiteral("_");
  // Names made of dots alone are special: ".." would mean the parent folder, so it becomes "__".
  if (name.count(u'.') == name.size()) return QString(name.size(), u'_');
  // At most 200 bytes of UTF-8, cut between whole characters (a surrogate pair is one character).
  constexpr qsizetype maxBytes = 200;
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const bool pair = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
    const char16_t unit = name.at(i).unicode();
    // UTF-8 length of the character. A lone surrogate counts 3, the size of the replacement
    // character it turns into. With 2-byte letters the name is cut after 100 of them.
    const qsizetype length = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    if (bytes + length > maxBytes) return name.left(i);
    bytes += length;
    if (pair) ++i;
  }
  return name;
}

// Only spaces are replaced; other characters special in a URL, such as "&", stay as they are.
QString SpacesToPlus(const QString& text) {
  QString result = text;
  result.replace(u' ', u'+');
  return result;
}

int GetKeyboardSpeed() { return platform::desktop::keyboardRepeatSpeed(); }
void SetKeyboardSpeed(int speed) { platform::desktop::setKeyboardRepeatSpeed(speed); }

}  // namespace MyUtils
