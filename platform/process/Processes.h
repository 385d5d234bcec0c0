// Processes of this machine: the table in /proc, starting programs without a shell, ending them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::process {

struct ProcessEntry {
  pid_t pid = 0;
  std::string executable;  // full path of the running program file
};

// Every process whose program file can be read (others' processes may not be: they are left out).
std::vector<ProcessEntry> listProcesses();

// The program file a process runs (resolved, as the kernel names it); empty when it cannot be read.
std::string processExecutable(pid_t pid);

// The program file of this process.
std::string ownExecutable();

// Splits a command line into arguments: blanks separate, double quotes group (the quotes themselves
// are dropped), a backslash before a double quote makes it literal.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Finds a program the way the player looks up helper programs: `folder` first, then PATH.
// A name with a '/' is taken as it is. Empty when not found or not executable.
std::string findProgram(const std::string& name, const std::string& folder = std::string());

// Starts a program with the given arguments (argv[0] is the program; looked up in PATH when it has no
// '/'), never through a shell. The child gets the parent's environment and folder plus `extraEnv`
// ("NAME=value"), and no descriptors but 0, 1 and 2. The child is reaped when it ends.
// Returns its process id, 0 when it could not be started (errno says why).
pid_t spawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// Asks a process to end (SIGTERM, which programs of this system treat like closing their window).
bool terminateProcess(pid_t pid);

// True while the process exists (and is not a zombie).
bool processAlive(pid_t pid);

// When the process started, in clock ticks since boot; 0 when it cannot be read.
unsigned long long processStartTicks(pid_t pid);

}  // namespace platform::process
