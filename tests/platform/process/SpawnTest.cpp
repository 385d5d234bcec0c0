// Starting programs without a shell: argument splitting, a pipe to the program's input, its exit
// collected by the caller, and the signal set-up a started program gets.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "platform/process/Processes.h"

namespace {

using platform::process::SpawnOptions;
using platform::process::splitCommandLine;

// A file that can't be opened reads as an empty string, so a missing output fails the comparison
// in the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SpawnTest, CommandLinesSplitOnBlanksWithQuotesGrouping) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* line;
    Args args;
  };
  // Quotes group blanks, a backslash keeps a quote as text, and an empty pair still makes an
  // argument. Leading blanks make none, and ; and $HOME stay literal because no shell sees them.
  for (const Case& c : {Case{"lame -b 128 - temp.mp3", {"lame", "-b", "128", "-", "temp.mp3"}},
                        Case{"mac - \"my temp.mp3\" -c2000", {"mac", "-", "my temp.mp3", "-c2000"}},
                        Case{"x \"a \\\"q\\\" b\"  \"\"", {"x", "a \"q\" b", ""}},
                        Case{"  ; rm -rf $HOME", {";", "rm", "-rf", "$HOME"}}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitCommandLine(c.line), c.args);
  }
}

TEST(SpawnTest, AProgramReadsItsInputFromThePipeAndItsExitIsCollected) {
  testenv::TempDir dir;
  const std::string out = dir.str() + "/out.txt";
  SpawnOptions options;
  options.inputPipe = true;
  options.collectExit = true;
  // With sh -c the argument after the script becomes $0, so the path is never parsed as script
  // text. The exit code 7 can't be mistaken for success or a common failure.
  const auto child = platform::process::spawnProgram({"sh", "-c", "cat > \"$0\"; exit 7", out}, options);
  ASSERT_NE(child.pid, 0);
  ASSERT_GE(child.input, 0);
  // cat copies until end of input, so the pipe has to be closed after this write or the unlimited
  // wait below would not return.
  ASSERT_EQ(::write(child.input, "hello", 5), 5);
  ::close(child.input);
  int status = 0;
  ASSERT_TRUE(platform::process::waitForExit(child.pid, -1, status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(readFile(out), "hello");
  // The first wait has already reaped the child, so a second one finds nothing to collect.
  EXPECT_FALSE(platform::process::waitForExit(child.pid, 0, status)) << "collected once";

  // The same options give this child an input pipe too, which also has to be closed here.
  const auto sleeper = platform::process::spawnProgram({"sleep", "30"}, options);
  ASSERT_NE(sleeper.pid, 0);
  EXPECT_FALSE(platform::process::waitForExit(sleeper.pid, 50, status)) << "still running";
  ::close(sleeper.input);
  platform::process::terminateProcess(sleeper.pid);
  ASSERT_TRUE(platform::process::waitForExit(sleeper.pid, -1, status));
  // The status must show an end by signal, not a normal exit after the 30 seconds.
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(SpawnTest, StartedProgramsGetTheDefaultBrokenPipeSignalAndAMissingOneFails) {
  testenv::TempDir dir;
  const std::string out = dir.str() + "/status.txt";
  // An ignored signal stays ignored across exec, so ignoring it here shows whether the spawn
  // resets it for the child.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  SpawnOptions options;
  options.collectExit = true;
  const auto child = platform::process::spawnProgram({"sh", "-c", "grep SigIgn /proc/$$/status > \"$0\"", out}, options);
  ::signal(SIGPIPE, previous);
  ASSERT_NE(child.pid, 0);
  int status = 0;
  ASSERT_TRUE(platform::process::waitForExit(child.pid, -1, status));
  const std::string line = readFile(out);
  // "SigIgn:" alone is 7 characters, so this makes sure digits follow before they are parsed.
  ASSERT_GT(line.size(), 8u);
  // The mask is hexadecimal, with signal n at bit n - 1: SIGPIPE is 13, so an ignored one would
  // show as 1000.
  const unsigned long long ignored = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;

  // Pid 0 means nothing was started, and errno is checked straight after, before another call can
  // change it.
  EXPECT_EQ(platform::process::spawnProgram({"no-such-program-here"}, options).pid, 0);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
