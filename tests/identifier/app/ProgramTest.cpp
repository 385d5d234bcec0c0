// The Soniqa program itself, started the way the player starts it: one top-level window of the class
// "kafo::WindowEvents", moved and sized from outside, ended by SIGTERM with its origin and width saved;
// and the exit when no font can be found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppTestSupport.h"
#include "tests/identifier/skin/FontFolder.h"
#include "platform/desktop/X11Desktop.h"

extern char** environ;

namespace soniqa {
namespace {

// Starts the program with extra environment entries, its standard error into a file.
pid_t startProgram(const std::vector<std::string>& extraEnv, const std::string& errorFile) {
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the extra entries come first and win
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(SONIQA_PROGRAM_PATH), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status, or -1 when it did not end normally within the deadline.
int waitForExit(pid_t pid, int deadlineMs = 60000) {
  for (int waited = 0; waited < deadlineMs; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::vector<platform::desktop::WindowInfo> windowsOf(pid_t pid) {
  std::vector<platform::desktop::WindowInfo> found;
  for (const auto& w : platform::desktop::topLevelWindows())
    if (w.className == platform::winsys::kWindowClassName && w.pid == uint32_t(pid)) found.push_back(w);
  return found;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SoniqaProgram, TerminationSavesTheOriginAndWidthItWasGivenFromOutside) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  apptest::PrivateSettings settings;
  const std::string key = computeSettingsKey(SONIQA_PROGRAM_PATH);
  ASSERT_NE(key.find("\\Soniqa\\Settings"), std::string::npos) << key;  // from the program's version fields
  ASSERT_TRUE(saveWindowPlacement(key, {{100, 120}, 260}));

  const std::string errors = settings.dir().str() + "/stderr.txt";
  const pid_t pid = startProgram({}, errors);
  ASSERT_GT(pid, 0);
  std::vector<platform::desktop::WindowInfo> windows;
  for (int i = 0; i < 1500 && windows.empty(); ++i) {
    windows = windowsOf(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(windows.size(), 1u) << readFile(errors);
  EXPECT_EQ(windows[0].caption, "Soniqa");

  // The player docks the window: a move and a size from outside, then its end by SIGTERM.
  ASSERT_TRUE(platform::desktop::moveWindow(windows[0].id, 310, 205, 333, 66));
  for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(waitForExit(pid), 0) << readFile(errors);
  const WindowPlacement saved = readWindowPlacement(key);
  EXPECT_EQ(saved.origin, (Point{310, 205}));
  EXPECT_EQ(saved.width, 333);
}

// The player docks Soniqa at its own width, which may be past the 400 pixels the user can drag it to:
// the next start uses the stored width as it is, and keeps it until it is sized again.
TEST(SoniqaProgram, AStoredWidthPastTheUsersLimitIsUsedAsStored) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  apptest::PrivateSettings settings;
  const std::string key = computeSettingsKey(SONIQA_PROGRAM_PATH);
  ASSERT_TRUE(saveWindowPlacement(key, {{60, 80}, 520}));
  const std::string errors = settings.dir().str() + "/stderr.txt";
  const pid_t pid = startProgram({}, errors);
  ASSERT_GT(pid, 0);
  std::vector<platform::desktop::WindowInfo> windows;
  for (int i = 0; i < 1500 && windows.empty(); ++i) {
    windows = windowsOf(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(windows.size(), 1u) << readFile(errors);
  for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(waitForExit(pid), 0) << readFile(errors);
  EXPECT_EQ(readWindowPlacement(key).width, 520);
}

// Fonts whose best match for "Arial" is an OpenType font with CFF outlines: Soniqa starts on the
// TrueType font fontconfig ranks next, instead of ending with "no font found".
TEST(SoniqaProgram, ACffBestMatchStillFindsATrueTypeFont) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  if (!fontfolder::available()) GTEST_SKIP() << "the packaged fonts of scripts/deps.sh are missing";
  apptest::PrivateSettings settings;
  const std::string config = fontfolder::make(settings.dir(), {.cff = true, .collection = true, .trueType = true});
  const std::string errors = settings.dir().str() + "/stderr.txt";
  const pid_t pid = startProgram({"FONTCONFIG_FILE=" + config}, errors);
  ASSERT_GT(pid, 0);
  std::vector<platform::desktop::WindowInfo> windows;
  for (int i = 0; i < 1500 && windows.empty(); ++i) {
    windows = windowsOf(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(windows.size(), 1u) << readFile(errors);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(waitForExit(pid), 0) << readFile(errors);
  EXPECT_EQ(readFile(errors).find("no font found"), std::string::npos);
}

TEST(SoniqaProgram, NoFontEndsWithItsMessageAndExitCodeMinusOne) {
  REQUIRE_X11();
  apptest::PrivateSettings settings;
  // A font configuration without any font folder, and no Windows font folder.
  const std::string config = settings.dir().write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  const std::string errors = settings.dir().str() + "/stderr.txt";
  const pid_t pid = startProgram({"FONTCONFIG_FILE=" + config, "SYSTEMROOT="}, errors);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitForExit(pid), 255);  // -1 as an exit status
  EXPECT_NE(readFile(errors).find("Soniqa: no font found\n"), std::string::npos) << readFile(errors);
  EXPECT_TRUE(windowsOf(pid).empty());
}

}  // namespace
}  // namespace soniqa
