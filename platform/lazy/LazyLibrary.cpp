/*
 * Opens a library group with dlopen on first use and binds its functions by name with dlsym. One
 * mutex guards the process-wide list of opened groups. resolve fills a whole jump table in one go
 * and aborts on a missing name, while dataSymbol returns null for one. Handles are never closed,
 * so bound addresses stay valid.
 */
#include "platform/lazy/LazyLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform::lazy {
namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

struct Opened {
  std::string name;
  std::vector<void*> handles;
};

std::vector<Opened>& opened() {
  static std::vector<Opened> list;
  return list;
}

[[noreturn]] void die(const Group& group, const std::string& what) {
  std::fprintf(stderr, "Lirano: cannot load %s (%s library group): %s\n", what.c_str(), group.name, dlerror());
  std::abort();
}

// Under registryMutex: the handles of the group, opening its libraries on first use.
const std::vector<void*>& handlesOf(Group& group) {
  for (const Opened& o : opened())
    if (o.name == group.name) return o.handles;
  Opened o{group.name, {}};
  for (const char* const* lib = group.libraries; *lib; ++lib) {
    void* h = dlopen(*lib, RTLD_NOW | RTLD_LOCAL);
    if (!h) die(group, *lib);
    o.handles.push_back(h);
  }
  // The returned reference points into the list, which a later push_back may move, so use it only
  // while the lock is held.
  opened().push_back(std::move(o));
  return opened().back().handles;
}

void* find(const std::vector<void*>& handles, const char* name) {
  for (void* h : handles)
    if (void* p = dlsym(h, name)) return p;
  return nullptr;
}

}  // namespace

void* resolve(Group& group, std::size_t index) {
  std::lock_guard<std::mutex> lock(registryMutex());
  const auto& handles = handlesOf(group);
  for (std::size_t i = 0; i < group.count; ++i) {
    void* p = find(handles, group.symbols[i]);
    if (!p) die(group, group.symbols[i]);
    // The release store publishes the pointer to threads that jump through the table without
    // taking the mutex.
    __atomic_store_n(&group.table[i], p, __ATOMIC_RELEASE);
  }
  return group.table[index];
}

void* dataSymbol(Group& group, const char* name) {
  std::lock_guard<std::mutex> lock(registryMutex());
  return find(handlesOf(group), name);
}

bool isLoaded(const char* groupName) {
  std::lock_guard<std::mutex> lock(registryMutex());
  for (const Opened& o : opened())
    if (o.name == groupName) return true;
  return false;
}

}  // namespace platform::lazy
