// The player program itself on a real X display: its window appears with the caption of its first mode,
// can be found by process and moved, and a termination request closes it cleanly (exit code 0). A second
// start with a file hands the file to the first and ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "TestEnvironment.h"
#include "platform/desktop/X11Desktop.h"
#include "player/shell/MyUtils.h"

extern char** environ;

namespace {

using testenv::waitFor;

const std::string kProgram = std::string(LIRANO_APP_DIR) + "/Lirano";
const QString kFirstModeCaption = "Lirano Mode ->  Audio Files";

pid_t startPlayer(const std::vector<std::string>& arguments = {}) {
  std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The player drives the sound card's master volume; kept away from the test sound server, it
  // cannot disturb other tests that listen to that server.
  setenv("PULSE_SERVER", "unix:/nonexistent/lirano-program-test", 1);
  pid_t pid = 0;
  return posix_spawn(&pid, kProgram.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

TEST(LiranoProgram, ShowsItsWindowTakesOverFilesOfLaterStartsAndClosesCleanly) {
  REQUIRE_X11();
  const std::string program = kProgram;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/lirano-program-test", 1);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  MyUtils::WindowHandle window = 0;
  EXPECT_TRUE(waitFor([&] { return (window = MyUtils::FindProcessWindow(pid, QString(), kFirstModeCaption)) != 0; }));
  if (window) {
    EXPECT_EQ(MyUtils::WindowProcessId(window), pid);
    EXPECT_TRUE(platform::desktop::moveWindow(window, 30, 40, 424, 200));
  }

  // One program runs per user: a second start with a file hands the file over and ends; a third
  // start without a file just ends. (In one test, as parallel tests would be each other's instances.)
  const std::string folder = testenv::scratchRoot() + "/handover-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const std::string song = folder + "/hand over.wav";
  ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 2 '" + song + "' synth 30 sine 440 vol 0.1").c_str()), 0);
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{song}, std::vector<std::string>{}}) {
    const pid_t other = startPlayer(arguments);
    ASSERT_NE(other, 0);
    int otherStatus = -1;
    EXPECT_TRUE(waitFor([&] { return waitpid(other, &otherStatus, WNOHANG) == other; })) << "a second start ends";
    EXPECT_TRUE(WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0);
  }
  EXPECT_TRUE(waitFor([&] { return MyUtils::FindProcessWindow(pid, QString(), "Play hand over.wav") != 0; }));
  std::filesystem::remove_all(folder);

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

// Ends a player as the session does, and waits for it.
void endPlayer(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

TEST(LiranoProgram, ARestartWaitsForTheEndingPlayerAndRelativePathsArriveWhole) {
  REQUIRE_X11();
  const std::string folder = testenv::scratchRoot() + "/restart-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  for (const char* name : {"restart.wav", "early.wav"})
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 2 '" + folder + "/" + name + "' synth 30 sine 440 vol 0.1").c_str()), 0);
  const std::filesystem::path here = std::filesystem::current_path();

  const pid_t first = startPlayer();
  ASSERT_NE(first, 0);
  ASSERT_TRUE(waitFor([&] { return MyUtils::FindProcessWindow(first, QString(), kFirstModeCaption) != 0; }));
  // The restarted player names the ending one, and a file relative to the folder it was started in.
  std::filesystem::current_path(folder);
  const pid_t second = startPlayer({"--restart-after", std::to_string(first), "restart.wav"});
  std::filesystem::current_path(here);
  ASSERT_NE(second, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  int status = 0;
  EXPECT_EQ(waitpid(second, &status, WNOHANG), 0) << "the restart waits instead of handing over and ending";
  endPlayer(first);
  EXPECT_TRUE(waitFor([&] { return MyUtils::FindProcessWindow(second, QString(), "Play restart.wav") != 0; }));
  endPlayer(second);

  // A file handed over while the running player is still starting is played once it has started.
  const pid_t starting = startPlayer();
  ASSERT_NE(starting, 0);
  std::filesystem::current_path(folder);
  const pid_t late = startPlayer({"early.wav"});
  std::filesystem::current_path(here);
  int lateStatus = -1;
  EXPECT_TRUE(waitFor([&] { return waitpid(late, &lateStatus, WNOHANG) == late; }));
  EXPECT_TRUE(waitFor([&] { return MyUtils::FindProcessWindow(starting, QString(), "Play early.wav") != 0; }));
  endPlayer(starting);
  std::filesystem::remove_all(folder);
}

}  // namespace
