/*
 * Checks the helper functions of MyUtils one by one, from pure text work to calls that touch the
 * system. The text tests compare tables of input and expected output, while the folder and process
 * tests build real files and programs in a temporary folder. Programs run on their own time, so
 * those tests poll with waitUntil instead of looking once. The desktop test takes DISPLAY out of
 * the environment and has to put it back for whatever runs after it.
 */
#include "player/shell/MyUtils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "TempDir.h"
#include "platform/process/Processes.h"

using namespace MyUtils;

namespace {

// One GetField call with its result. `first` counts fields from 1, and `count` is the number of
// fields wanted.
struct FieldCase {
  const char* text;
  int first;
  int count;
  const char* expected;
};

TEST(GetField, ReadsFieldsAsTheFileFormatsWriteThem) {
  const FieldCase cases[] = {
      {"a^b^c^", 2, 2, "b^c"},             // a run keeps its inner separators, drops the closing one
      {"a^b^c^", 1, 1, "a"},
      {"a^b^c^", 3, 1, "c"},
      {"a^b^c^", 1, 3, "a^b^c"},
      {"a^b^c^", 4, 1, ""},                // a field that does not exist
      {"a^b^c^", 3, 5, "c"},               // a run past the end stops at the last field
      {"ab", 1, 1, "a"},                   // a last field without its separator loses a character
      {"a^bc", 2, 1, "b"},
      {"", 1, 1, ""},                      // empty text
      {"^^^", 2, 1, ""},                   // empty fields
      {"^^x^", 3, 1, "x"},
      {"1^0^1^1^0^", 2, 1, "0"},           // the flags line: each flag "1^" or "0^"
      {"1^0^1^1^0^", 4, 1, "1"},
      {"1^0^1^1^0^", 5, 1, "0"},
      {"a^b^c^", 2, 0, ""},                // no fields wanted
      {"Title^Artist^", 1, 2, "Title^Artist"},
      {"x", 1, 1, ""},
  };
  // The last character of a run is dropped whether or not it is a separator. That is why "x" gives
  // an empty text, just as "ab" gives "a".
  for (const FieldCase& c : cases) {
    EXPECT_EQ(GetField(c.text, c.first, c.count, u'^'), QString(c.expected))
        << "GetField(\"" << c.text << "\", " << c.first << ", " << c.count << ")";
  }
}

TEST(GetField, UsesTheGivenSeparator) {
  EXPECT_EQ(GetField("one|two|three|", 2, 1, u'|'), "two");
  // With '|' as the separator a caret is ordinary text, so "one^two" is a single field.
  EXPECT_EQ(GetField("one^two|", 1, 1, u'|'), "one^two");
}

TEST(SafeFileName, ANameNeverLeavesItsFolder) {
  struct Case {
    QString text;
    QString name;
  };
  // Dots are replaced only when they make up the whole name: ".." becomes "__", but "../../etc"
  // keeps its dots and loses just the slashes. Each forbidden or control character turns into one
  // underscore, and letters outside ASCII stay as they are.
  const Case cases[] = {
      {"Radio One", "Radio One"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"..", "__"},
      {".", "_"},
      {"", "_"},
      {"../../etc", ".._.._etc"},
      {QString("tab\there\nnew") + QChar(0x7F), "tab_here_new_"},
      {"Björk – Jóga", "Björk – Jóga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(SafeFileName(c.text), c.name);
  }
  // The limit counts UTF-8 bytes, not characters. 150 letters of 2 bytes make 300, so 100 letters
  // fill the 200 bytes and "tail" is lost.
  const QString longName = SafeFileName(QString(150, QChar(0x00E9)) + "tail");  // 2 bytes each
  EXPECT_LE(longName.toUtf8().size(), 200);
  EXPECT_EQ(longName, QString(100, QChar(0x00E9)));
  // The leading "a" shifts the 4-byte characters so that the limit falls inside one of them. 1 +
  // 49 * 4 = 197 bytes fit, and a fiftieth would reach 201, so the cut has to step back.
  const QString emoji = SafeFileName(QString::fromUtf8("a") + QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(60));
  EXPECT_LE(emoji.toUtf8().size(), 200);
  EXPECT_FALSE(emoji.back().isHighSurrogate()) << "a character is never cut in half";
  // Each space becomes its own plus, so two spaces give two, and the slash is left alone.
  EXPECT_EQ(SpacesToPlus("rock  pop /x"), "rock++pop+/x");
}

TEST(ScanFolderTree, ListsFilesFirstThenEachSubFolderAndSkipsDotFolders) {
  testenv::TempDir dir;
  dir.write("top.mp3", "x");
  dir.write("Other.MP3", "x");
  dir.write("notes.txt", "x");
  dir.write("sub/inner.mp3", "x");
  dir.write("sub/deeper/deep.mp3", "x");
  dir.write(".hidden/secret.mp3", "x");
  // The link leads back to the top folder. Following it would list the same files again, which the
  // exact count of four below would show.
  std::filesystem::create_symlink(dir.path(), dir.path() / "sub" / "loop");  // a folder loop

  QStringList list;
  // The pattern ignores case, so Other.MP3 counts as a match.
  ScanFolderTree(list, QString::fromStdString(dir.str()), "*.mp3");

  const QString root = QString::fromStdString(dir.str()) + "/";
  ASSERT_EQ(list.size(), 4) << list.join("\n").toStdString();
  // The files of a folder come before any file of its sub-folders.
  QStringList topFiles = list.mid(0, 2);
  // A folder does not promise an order for its entries, so the two top files are sorted before
  // they are compared.
  topFiles.sort();
  EXPECT_EQ(topFiles, QStringList({root + "Other.MP3", root + "top.mp3"}));
  EXPECT_EQ(list[2], root + "sub/inner.mp3");
  EXPECT_EQ(list[3], root + "sub/deeper/deep.mp3");
}

TEST(ScanFolderTree, StarDotStarTakesEveryFileAndAMissingFolderNothing) {
  testenv::TempDir dir;
  dir.write("noextension", "x");
  dir.write("a.b", "x");
  QStringList list;
  // "*.*" also takes a name without a dot, and the folder may be given with a closing slash.
  ScanFolderTree(list, QString::fromStdString(dir.str()) + "/", "*.*");
  EXPECT_EQ(list.size(), 2);
  // The scan adds to the list it is given and does not clear it, so a missing folder leaves the
  // two earlier entries in place.
  ScanFolderTree(list, QString::fromStdString(dir.str()) + "/missing", "*.*");
  EXPECT_EQ(list.size(), 2);
}

TEST(LcdCharset, KeepsLowCharactersAndMapsCyrillicToTheDisplayCodes) {
  EXPECT_EQ(LcdCharset("Play 12:34"), QByteArray("Play 12:34"));
  // А (192) Б (193) В (194) ... я (255) through the display's table
  const QByteArray cyrillic = LcdCharset(QString::fromUtf8("АБВЯабвя"));
  // Eight letters must give exactly eight bytes, hence the explicit length.
  const QByteArray expected("\x41\xA0\x42\xB1\x61\xB2\xB3\xC7", 8);
  EXPECT_EQ(cyrillic, expected);
  // Ё is 168 in the code page: below 192, so sent unchanged.
  EXPECT_EQ(LcdCharset(QString::fromUtf8("Ё")), QByteArray("\xA8"));
  // A character the code page lacks becomes '?', one byte per character, even outside the BMP.
  EXPECT_EQ(LcdCharset(QString::fromUtf8("a\u4e2db\U0001F3B5c")), QByteArray("a?b?c"));
}

TEST(SystemErrorText, UsesTheLowSixteenBits) {
  EXPECT_EQ(SystemErrorText(ENOENT), QString::fromLocal8Bit(strerror(ENOENT)));
  // The bits above the low sixteen are masked off, so 0x70000 | ENOENT reads as plain ENOENT.
  EXPECT_EQ(SystemErrorText(0x70000 | ENOENT), SystemErrorText(ENOENT));
}

TEST(OsMajorVersion, ReadsTheRunningSystem) { EXPECT_GT(OsMajorVersion(), 0); }

// A copy of `sleep` under a name of our own, so the process table can be searched for it.
std::string copyOfSleep(const testenv::TempDir& dir, const std::string& name) {
  const auto target = dir.path() / name;
  // `name` may contain a folder, as in "Instance/napper", and copy_file does not create folders.
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(platform::process::findProgram("sleep"), target);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  return target.string();
}

bool waitUntil(const std::function<bool()>& condition) {
  // Up to 200 pauses of 10 ms give a condition about two seconds. It is tried once more after the
  // last pause, so a change during that pause still counts.
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A program that leaves a file "<its own path>.ran" behind.
std::string markerProgram(const testenv::TempDir& dir, const std::string& name) {
  // $0 is the path the script was started by. It is quoted because that path may contain spaces.
  const auto path = dir.write(name, "#!/bin/sh\ntouch \"$0.ran\"\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(StartProgram, APathWithSpacesRunsThatProgramAndNoShorterOne) {
  testenv::TempDir dir;
  // "…/My Player" must not start "…/My" with the argument "Player".
  const std::string shorter = markerProgram(dir, "My");
  const std::string spaced = markerProgram(dir, "My Player");
  ASSERT_NE(StartProgram(QString::fromStdString(spaced)), 0);
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(spaced + ".ran"); }));
  EXPECT_FALSE(std::filesystem::exists(shorter + ".ran"));
  // Quoted, the same path works too.
  std::filesystem::remove(spaced + ".ran");
  ASSERT_NE(StartProgram(QString::fromStdString("\"" + spaced + "\"")), 0);
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(spaced + ".ran"); }));
  EXPECT_FALSE(std::filesystem::exists(shorter + ".ran"));
}

TEST(StartProgram, QuotedCommandLinesSplitIntoArgumentsAndFailuresGiveZero) {
  testenv::TempDir dir;
  const std::string marker = (dir.path() / "made by touch").string();
  // The quotes keep the marker's path, which contains spaces, as one argument. "touch" is given
  // without a folder and has to be looked up.
  const pid_t pid = StartProgram(QString::fromStdString("touch \"" + marker + "\""));
  ASSERT_NE(pid, 0);
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(marker); }));
  // Zero is the failure value both for a program that cannot be found and for an empty command
  // line.
  EXPECT_EQ(StartProgram("/no/such/program --flag"), 0);
  EXPECT_EQ(StartProgram(""), 0);
}

TEST(Processes, FindsAnotherInstanceByPathIgnoringCaseAndEndsIt) {
  testenv::TempDir dir;
  const std::string program = copyOfSleep(dir, "Instance/napper");
  // The program sleeps for 30 seconds, longer than the checks need, so it ends here only because
  // KillProcess ends it.
  const pid_t pid = platform::process::spawnProgram({program, "30"});
  ASSERT_NE(pid, 0);
  // Polled, because the new process may take a moment to appear under its own program path.
  ASSERT_TRUE(waitUntil([&] { return FindInstanceProcess(QString::fromStdString(program)) == pid; }));
  QString upper = QString::fromStdString(program);
  upper.replace("napper", "NAPPER");
  EXPECT_EQ(FindInstanceProcess(upper), pid);
  // The whole path has to match: one extra letter at the end finds nothing.
  EXPECT_EQ(FindInstanceProcess(QString::fromStdString(program) + "x"), 0);

  EXPECT_TRUE(KillProcess(pid));
  EXPECT_TRUE(waitUntil([&] { return !platform::process::processAlive(pid); }));
  // Process 0 must be refused. To the system's kill call, 0 means every process in the caller's
  // group, the test itself included.
  EXPECT_FALSE(KillProcess(0));
}

TEST(Processes, AProgramOfTheSameFileNameElsewhereCountsAsAnotherInstance) {
  testenv::TempDir dir;
  // InstanceRunning takes no argument and looks for the name of the running program, so the twin
  // must carry the test program's own file name.
  const std::string ownName = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::string twin = copyOfSleep(dir, "elsewhere/" + ownName);
  const pid_t pid = platform::process::spawnProgram({twin, "30"});
  ASSERT_NE(pid, 0);
  EXPECT_TRUE(waitUntil([] { return InstanceRunning(); }));
  EXPECT_TRUE(KillProcess(pid));
}

TEST(Delay, ZeroReturnsAtOnceAndTimeDoesPass) {
  const auto start = std::chrono::steady_clock::now();
  Delay(0);
  Delay(30);
  // Only a lower bound is checked, since a busy machine may make the pause longer. The steady
  // clock is not moved by changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(Desktop, WithoutADisplayEveryCallFailsQuietly) {
  const char* saved = std::getenv("DISPLAY");
  // The text is copied because the pointer from getenv need not stay valid once the environment
  // changes.
  std::string copy = saved ? saved : "";
  unsetenv("DISPLAY");
  // The queries report failure by value: 0 for a window or a process, -1 for the keyboard speed.
  // For the calls after them it is enough that they return.
  EXPECT_EQ(FindProcessWindow(getpid(), "any"), 0u);
  EXPECT_EQ(WindowProcessId(1), 0);
  EXPECT_EQ(GetKeyboardSpeed(), -1);
  SetKeyboardSpeed(5);
  MonitorOn();
  MonitorLowPower();
  SendKeyToWindow(1, 'A', 0, 0, false);
  if (saved) setenv("DISPLAY", copy.c_str(), 1);
}

}  // namespace
