// The wait for the companion's window is bounded: it ends when the started process dies, when time runs
// out, and when the player closes; a process number that now runs another program is never ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "platform/process/Processes.h"
#include "player/companion/CompanionDock.h"

namespace {

using lirano::companion::CompanionDock;
using lirano::companion::DockTiming;

// QApplication keeps references to argc and argv for as long as it lives, so they sit here and not
// inside SetUp.
int argc = 1;
char arg0[] = "companion-wait-test";
char* argv[] = {arg0, nullptr};

// A child of this test process whose program path ends with `suffix`; 0 when none.
pid_t childRunning(const std::string& suffix) {
  for (const auto& process : platform::process::listProcesses()) {
    if (!process.executable.ends_with(suffix)) continue;
    std::ifstream stat("/proc/" + std::to_string(process.pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or parentheses, so parsing starts after the
    // last one. For "42 (a) b) S 7" that leaves "S 7", the state and the parent.
    const size_t close = line.rfind(')');
    // A process that ended after it was listed gives an empty line and is passed over.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    // Checking the parent keeps a program of the same name, run by someone else on the machine,
    // from being taken for ours.
    if (parent == getpid()) return process.pid;
  }
  return 0;
}

class CompanionWait : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt picks its platform when the application object is built, so this must come first; a value
    // set from outside wins.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A process can hold one QApplication at a time, so the tests share this one.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    playerWidget = std::make_unique<QWidget>();
    player = playerWidget.get();
    std::filesystem::create_directories(dir.str() + "/Soniqa");
    program = dir.str() + "/Soniqa/Soniqa";
    std::filesystem::copy_file(STAND_IN_PROGRAM, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }

  // Runs the wait to its end; true when the window was found.
  bool waitResult(CompanionDock& dock, int limitMs = 20000) {
    // The spy records from here on, and its wait runs the event loop.
    QSignalSpy ended(&dock, &CompanionDock::waitEnded);
    EXPECT_TRUE(ended.wait(limitMs));
    // An empty spy means the limit passed without the signal; the check above has then already
    // failed the test.
    return !ended.isEmpty() && ended.front().front().toBool();
  }

  testenv::TempDir dir;
  std::string program;
  std::unique_ptr<QWidget> playerWidget;
  QWidget* player = nullptr;
};

TEST_F(CompanionWait, EndsWhenTheProcessDiesOrTimeRunsOutOrThePlayerCloses) {
  struct Case {
    const char* behaviour;
    int limitMs;
    bool closeDuringWait;
  };
  for (const Case& c : {Case{"exit", 20000, false}, Case{"wait", 400, false}, Case{"wait", 20000, true}}) {
    SCOPED_TRACE(c.behaviour);
    setenv("COMPANION_STAND_IN", c.behaviour, 1);
    CompanionDock dock(player, DockTiming{20, c.limitMs, 50});
    ASSERT_TRUE(dock.start(QString::fromStdString(program)));
    // Kept now, because startedProcess() can be 0 once the wait is over.
    const pid_t pid = dock.startedProcess();
    EXPECT_FALSE(dock.start(QString::fromStdString(program))) << "one start at a time";
    if (c.closeDuringWait) {
      // The spy must exist before end(), which emits the signal before it returns.
      QSignalSpy ended(&dock, &CompanionDock::waitEnded);
      EXPECT_TRUE(dock.end()) << "the player's close ends the process it started";
      EXPECT_FALSE(dock.waiting());
      ASSERT_EQ(ended.size(), 1);
      EXPECT_FALSE(ended.front().front().toBool());
    } else {
      EXPECT_FALSE(waitResult(dock));
      EXPECT_FALSE(dock.waiting());
      dock.end();
    }
    for (int i = 0; i < 200 && platform::process::processAlive(pid); ++i) QTest::qWait(10);
    EXPECT_FALSE(platform::process::processAlive(pid));
  }
}

// exec keeps the process number and swaps the program, so the number alone no longer proves whose
// process it is.
TEST_F(CompanionWait, AProcessNumberRunningAnotherProgramIsLeftAlone) {
  setenv("COMPANION_STAND_IN", "exec", 1);
  CompanionDock dock(player, DockTiming{20, 20000, 50});
  ASSERT_TRUE(dock.start(QString::fromStdString(program)));
  // The stand-in turns into "sleep": its number no longer runs the companion's program.
  EXPECT_FALSE(waitResult(dock)) << "the wait ends: the started program is gone";
  // Looked up through the process list, since the dock no longer gives the number.
  const pid_t stranger = childRunning("/sleep");
  ASSERT_NE(stranger, 0);
  EXPECT_EQ(dock.startedProcess(), 0);
  EXPECT_FALSE(dock.end()) << "another program is never ended";
  // Leaves time for a wrongly sent signal to take effect before the check.
  QTest::qWait(100);
  EXPECT_TRUE(platform::process::processAlive(stranger));
  // The dock left it running, so the test ends it itself.
  kill(stranger, SIGKILL);
}

TEST_F(CompanionWait, AProgramThatCannotStartStartsNothing) {
  CompanionDock dock(player);
  EXPECT_FALSE(dock.start(QString::fromStdString(dir.str() + "/Soniqa/missing")));
  EXPECT_FALSE(dock.waiting());
  EXPECT_EQ(dock.startedProcess(), 0);
  EXPECT_FALSE(dock.end());
}

}  // namespace
