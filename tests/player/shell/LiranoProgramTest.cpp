// The player program itself on a real X display: its window appears with the design caption, can be
// found by process and moved, and a termination request closes it cleanly (exit code 0).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "TestEnvironment.h"
#include "platform/desktop/X11Desktop.h"
#include "player/shell/MyUtils.h"

extern char** environ;

namespace {

template <typename Condition>
bool waitFor(Condition condition, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

TEST(LiranoProgram, ShowsItsWindowAndClosesCleanlyWhenAskedToEnd) {
  REQUIRE_X11();
  const std::string program = std::string(LIRANO_APP_DIR) + "/Lirano";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  MyUtils::WindowHandle window = 0;
  EXPECT_TRUE(waitFor([&] { return (window = MyUtils::FindProcessWindow(pid, QString(), "Loading Lirano ...")) != 0; }));
  if (window) {
    EXPECT_EQ(MyUtils::WindowProcessId(window), pid);
    EXPECT_TRUE(platform::desktop::moveWindow(window, 30, 40, 424, 200));
  }

  EXPECT_TRUE(MyUtils::KillProcess(pid));
  int status = -1;
  bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the player did not end after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of closing";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
