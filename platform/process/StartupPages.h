// Giving back the pages of code and read-only data that only start-up used.
#pragma once

#include <cstddef>

namespace platform::process {

// Drops this process's mappings of the loaded program's and libraries' read-only segments (code,
// constants): nothing in them was modified, so the kernel maps them again from the file, page by page,
// when they are used next. What start-up alone touched (and the pages the kernel mapped around it)
// stops counting as resident. Writable and relocated segments are left alone. Returns the bytes of
// address space advised.
std::size_t releaseUnmodifiedImagePages();

}  // namespace platform::process
