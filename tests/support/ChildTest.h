// A child process that runs one disabled test of this test program, told its task by an environment
// variable: how the tests of killed processes start the process they kill.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testenv {

class ChildTest {
 public:
  // Starts this program running only `test` ("Suite.DISABLED_Name"), with `variable` ("NAME=value")
  // added to the environment.
  ChildTest(const std::string& test, std::string variable) : variable_(std::move(variable)) {
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(variable_.data());
    env.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    if (posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv, env.data()) != 0) pid_ = 0;
  }
  ~ChildTest() { killAndWait(); }
  ChildTest(const ChildTest&) = delete;
  ChildTest& operator=(const ChildTest&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits until `file` exists (at most five minutes); true when the child still runs then.
  bool runsUntil(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
      if (!running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return running();
  }

  // Kills the child if it still runs and waits for it; true when the kill ended it.
  bool killAndWait() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
    }
    return ended_ && WIFSIGNALED(status_);
  }

 private:
  bool running() {
    if (!started() || ended_) return false;
    ended_ = waitpid(pid_, &status_, WNOHANG) != 0;
    return !ended_;
  }

  std::string variable_;
  pid_t pid_ = 0;
  int status_ = 0;
  bool ended_ = false;
};

}  // namespace testenv
