// The player program itself on a real X display with a disc image as its drive: the titles are listed,
// and keys play, skip, pause and stop the disc.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "CdImages.h"
#include "TempDir.h"
#include "TestEnvironment.h"
#include "player/shell/MyUtils.h"

extern char** environ;

namespace {

using testenv::waitFor;

TEST(CdProgram, ListsTheTitlesOfAnImageAndPlaysItFromTheKeyboard) {
  REQUIRE_X11();
  // A copy of the program in a folder of its own (its settings live beside it), under a name of its
  // own (so that the single-instance check does not meet other program tests).
  testenv::TempDir dir;
  const std::string program = dir.str() + "/LiranoCdProgram";
  std::filesystem::copy_file(std::string(LIRANO_APP_DIR) + "/Lirano", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::ofstream(dir.str() + "/Settings.ini") << "/rec\r\n10\r\n\r\n\r\n1\r\n0\r\n0^4^\r\n\r\n0\r\n120\r\n";
  const testenv::CdImage image =
      testenv::writeCdImage(dir.str(), "album", testenv::audioTracks(3, 75 * 30, std::string("Song ")), std::string("Album"));
  setenv("LIRANO_CD_IMAGES", image.cuePath.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/lirano-cd-program-test", 1);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  unsetenv("LIRANO_CD_IMAGES");

  MyUtils::WindowHandle window = 0;
  EXPECT_TRUE(waitFor([&] { return (window = MyUtils::FindProcessWindow(pid, QString(), "Lirano Mode ->  Audio CD")) != 0; }));
  auto captionShown = [&](const QString& caption) {
    return waitFor([&] { return MyUtils::FindProcessWindow(pid, QString(), caption) != 0; });
  };
  if (window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the tray poll lists the disc
    MyUtils::SendKeyToWindow(window, 'P', 0, 0, false);
    EXPECT_TRUE(captionShown("Play Song 1 (0:30)"));
    MyUtils::SendKeyToWindow(window, 'N', 0, 0, false);
    EXPECT_TRUE(captionShown("Play Song 2 (0:30)"));
    MyUtils::SendKeyToWindow(window, 'N', 0, 0, false);
    MyUtils::SendKeyToWindow(window, 'B', 0, 0, false);
    EXPECT_TRUE(captionShown("Play Song 2 (0:30)"));
    MyUtils::SendKeyToWindow(window, ' ', 0, 0, false);
    EXPECT_TRUE(captionShown("Pause Audio CD"));
    MyUtils::SendKeyToWindow(window, 'S', 0, 0, false);
    EXPECT_TRUE(captionShown("ACD - Stop Song 2 (0:30)"));
  }

  EXPECT_TRUE(MyUtils::KillProcess(pid));
  int status = -1;
  const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The drive's line is kept for the next start.
  std::ifstream settings(dir.str() + "/Settings.ini");
  std::string line;
  for (int i = 0; i < 4; ++i) std::getline(settings, line);
  EXPECT_EQ(line, "img0: Disc image - album.cue\r");
}

}  // namespace
