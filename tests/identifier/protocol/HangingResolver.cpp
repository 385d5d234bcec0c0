/*
 * Stands in for getaddrinfo so that a test decides when a look-up ends. A name with the suffix
 * raises the counters, wakes waitForStarted and sleeps until releaseAll moves the release number
 * on; other names go on to the system. One mutex guards the counters, and one condition variable
 * signals both starts and releases.
 */
#include "HangingResolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace hangingresolver {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
int g_started = 0;
int g_blocked = 0;
unsigned g_releases = 0;

bool hangs(const char* node) {
  if (node == nullptr) return false;
  const size_t n = std::strlen(node), k = std::strlen(kSuffix);
  // A name that is nothing but the suffix does not hang.
  return n > k && std::strcmp(node + n - k, kSuffix) == 0;
}

}  // namespace

int started() {
  std::lock_guard lock(g_mutex);
  return g_started;
}

int blocked() {
  std::lock_guard lock(g_mutex);
  return g_blocked;
}

bool waitForStarted(int count) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::seconds(20), [&] { return g_started >= count; });
}

void releaseAll() {
  std::lock_guard lock(g_mutex);
  ++g_releases;
  g_changed.notify_all();
}

}  // namespace hangingresolver

// The program's own getaddrinfo takes the place of the C library's for every caller in this binary.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** results) {
  using namespace hangingresolver;
  if (hangs(node)) {
    std::unique_lock lock(g_mutex);
    // Remembering the number before waiting means that only a later releaseAll ends this look-up.
    const unsigned release = g_releases;
    ++g_started;
    ++g_blocked;
    g_changed.notify_all();
    g_changed.wait(lock, [&] { return g_releases != release; });
    --g_blocked;
    return EAI_NONAME;
  }
  using Function = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  // RTLD_NEXT finds the definition after this one; calling getaddrinfo by name here would recurse.
  static const auto system = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return system ? system(node, service, hints, results) : EAI_SYSTEM;
}
