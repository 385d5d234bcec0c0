// Lazily bound libraries (see cmake/LiranoLazyLink.cmake): the resolver behind the trampolines.
#pragma once

#include <cstddef>

namespace platform::lazy {

struct Group {
  const char* name;
  const char* const* libraries;  // sonames, nullptr-terminated
  const char* const* symbols;    // in trampoline order
  void** table;                  // the trampolines' jump targets
  std::size_t count;
};

// Opens the group's libraries once and fills its table; returns the function of `index`. A library
// or function that cannot be found ends the program with a message (nothing sensible can be returned
// to a caller that expects the function to exist).
void* resolve(Group& group, std::size_t index);
// A data symbol of the group's libraries (opening them if needed); nullptr when absent.
void* dataSymbol(Group& group, const char* name);
// Whether the group's libraries have been opened in this process (for diagnostics and tests).
bool isLoaded(const char* groupName);

}  // namespace platform::lazy
