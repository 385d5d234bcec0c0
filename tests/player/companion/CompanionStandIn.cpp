// Stands in for a companion program that never shows a window. COMPANION_STAND_IN says how it behaves:
//   exit   ends at once
//   wait   waits (up to a minute) without a window
//   exec   becomes another program (sleep), as a process number taken over by a stranger would look
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main() {
  const char* mode = std::getenv("COMPANION_STAND_IN");
  if (!mode || std::strcmp(mode, "exit") == 0) return 0;
  if (std::strcmp(mode, "exec") == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    return 1;
  }
  sleep(60);
  return 0;
}
