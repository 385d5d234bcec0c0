/*
 * Inspects processes through /proc and starts, awaits and signals them. spawnProgram resolves the
 * program with findProgram, builds the argument and environment arrays, and launches it with
 * posix_spawn under a clean signal setup. An ended child has to be collected exactly once: by a
 * detached waiting thread, or by the caller through waitForExit when collectExit is set. The /proc
 * lookups are snapshots, and a process may end between two of them.
 */
#include "platform/process/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace platform::process {

namespace {

// Returns an empty string on failure. readlink writes no terminator, so the length it returns sets
// the size.
std::string readLink(const std::string& path) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  buffer.resize(static_cast<size_t>(n));
  // A replaced program file shows as "path (deleted)"; it is still the same program.
  const std::string deleted = " (deleted)";
  // Example: "/opt/tool (deleted)" becomes "/opt/tool".
  if (buffer.size() > deleted.size() && buffer.compare(buffer.size() - deleted.size(), deleted.size(), deleted) == 0)
    buffer.resize(buffer.size() - deleted.size());
  return buffer;
}

bool isNumber(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The regular-file test matters because directories commonly pass the X_OK check too.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The thread blocks until the child ends and takes its exit status, so a waitForExit on the same
// child could miss it. The wait is repeated when a signal interrupts it.
void reapWhenDone(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::vector<ProcessEntry> listProcesses() {
  std::vector<ProcessEntry> entries;
  DIR* proc = ::opendir("/proc");
  if (!proc) return entries;
  while (dirent* entry = ::readdir(proc)) {
    if (!isNumber(entry->d_name)) continue;
    std::string executable = readLink(std::string("/proc/") + entry->d_name + "/exe");
    if (executable.empty()) continue;  // kernel threads, or not ours to look at
    entries.push_back({static_cast<pid_t>(std::atol(entry->d_name)), std::move(executable)});
  }
  ::closedir(proc);
  return entries;
}

std::string processExecutable(pid_t pid) {
  return pid > 0 ? readLink("/proc/" + std::to_string(pid) + "/exe") : std::string();
}

std::string ownExecutable() { return readLink("/proc/self/exe"); }

// inArgument tells an empty quoted argument from no argument at all: a "b c" "" yields a, then b
// c, then an empty string. A backslash not followed by a quote stays as an ordinary character, and
// an unclosed quote runs to the end of the line.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (size_t i = 0; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    if (c == '\\' && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
      current += '"';
      inArgument = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) args.push_back(std::move(current));
      // The string was moved from, so clearing it gives it a known state again.
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(std::move(current));
  return args;
}

std::string findProgram(const std::string& name, const std::string& folder) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  if (!folder.empty()) {
    std::string inFolder = folder.back() == '/' ? folder + name : folder + "/" + name;
    if (isExecutableFile(inFolder)) return inFolder;
  }
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With "/a:/b" the pieces start at 0 and 3; then start becomes 6, past the size of 5, and the
  // loop ends. Empty pieces are skipped, so they do not mean the current folder here.
  while (start <= paths.size()) {
    size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    std::string dir = paths.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

pid_t spawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  SpawnOptions options;
  options.extraEnv = extraEnv;
  return spawnProgram(argv, options).pid;
}

Spawned spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return {};
  }
  const std::string program = findProgram(argv[0], options.folder);
  if (program.empty()) {
    errno = ENOENT;
    return {};
  }
  // The arrays only point into argv and environment, so those strings must stay unchanged until
  // posix_spawn has returned.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> environment;
  for (char** variable = environ; variable && *variable; ++variable) environment.emplace_back(*variable);
  for (const std::string& variable : options.extraEnv) {
    // The name keeps its '=', so setting PATH= does not remove a variable such as PATH_EXTRA=.
    // Dropping the old entry first avoids duplicates, and a later extraEnv entry wins over an
    // earlier one.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(environment, [&](const std::string& existing) { return existing.rfind(name, 0) == 0; });
    environment.push_back(variable);
  }
  std::vector<char*> env;
  for (const std::string& variable : environment) env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);

  // Both ends close on exec: other children started meanwhile must not hold the write end, or the
  // reader would never see the end of its input.
  int pipeEnds[2] = {-1, -1};
  if (options.inputPipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 0 does not inherit close-on-exec, so it survives into the program.
  if (options.inputPipe) posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order they were added, so this must come after the dup2, which still
  // needs the pipe's original descriptor.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // no inherited descriptors
  // The program starts with the signals as programs expect them: this process ignores SIGPIPE (and a
  // thread may block it), which would otherwise carry over.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipeSignal;
  sigemptyset(&none);
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its copy of the read end, or its writes would never fail once the
  // child is gone.
  if (options.inputPipe) ::close(pipeEnds[0]);
  if (error != 0) {
    if (options.inputPipe) ::close(pipeEnds[1]);
    // posix_spawn returns its error instead of setting errno; it is stored after the close, which
    // could overwrite errno.
    errno = error;
    return {};
  }
  if (!options.collectExit) reapWhenDone(pid);
  // The caller owns the write end and has to close it for the child to see the end of its input.
  return {pid, options.inputPipe ? pipeEnds[1] : -1};
}

// A negative timeout blocks until the child ends, and zero looks just once. Otherwise it polls
// with pauses of 1, 2, 4, 8, 16 and then 20 ms. status holds waitpid's raw value, to be read with
// the WIFEXITED family of macros.
bool waitForExit(pid_t pid, int timeoutMs, int& status) {
  if (pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int pause = 1;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;  // not our child (or already collected)
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      pause = std::min(pause * 2, 20);
    }
  }
}

// The check on pid matters: kill with 0 or a negative number signals whole process groups, and 0
// is what a failed spawnProgram returns.
bool terminateProcess(pid_t pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

bool processAlive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.empty()) return false;  // reaped between the two looks
  // The name stands in parentheses and may itself contain ')', so the last one counts. In "7 (x) Z
  // 1" it is at 4, and the state letter is two further on, at 6.
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

unsigned long long processStartTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the name (which may hold spaces) start at the state, field 3; the start time is 22.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // Skips the 19 fields numbered 3 to 21, so the next read gets field 22.
  for (int number = 3; number < 22 && fields >> field; ++number) {
  }
  unsigned long long ticks = 0;
  return fields >> ticks ? ticks : 0;
}

}  // namespace platform::process
