#include "platform/process/StartupPages.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace platform::process {
namespace {

struct Range {
  uintptr_t from = 0, to = 0;
};

bool hasTextRelocations(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_TEXTREL) return true;
      if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL)) return true;
    }
  }
  return false;
}

// The relocated read-only part (written by the loader, then protected): never dropped.
Range relroOf(const dl_phdr_info* info, uintptr_t page) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_GNU_RELRO) continue;
    const uintptr_t from = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
    const uintptr_t to = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1);
    return Range{from, to};
  }
  return {};
}

void advise(uintptr_t from, uintptr_t to, std::size_t& total) {
  if (to <= from) return;
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) total += to - from;
}

// Runs under the loader's lock: no library is loaded or unloaded meanwhile, so the segments seen are
// exactly what is mapped.
int releaseObject(dl_phdr_info* info, size_t, void* data) {
  auto& total = *static_cast<std::size_t*>(data);
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto vdso = static_cast<uintptr_t>(getauxval(AT_SYSINFO_EHDR));
  if (vdso && info->dlpi_addr == vdso) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_addr + info->dlpi_phdr[i].p_vaddr == vdso) return 0;
  if (hasTextRelocations(info)) return 0;
  const Range relro = relroOf(info, page);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
    // Only whole pages that hold nothing but this segment's file contents: a page shared with a
    // writable neighbour or the zero-filled tail is left.
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    uintptr_t from = (start + page - 1) & ~(page - 1);
    if (start % page == 0) from = start;
    const uintptr_t to = (start + std::min(ph.p_filesz, ph.p_memsz)) & ~(page - 1);
    if (relro.to > relro.from && from < relro.to && relro.from < to) {
      advise(from, std::min(to, relro.from), total);
      advise(std::max(from, relro.to), to, total);
    } else {
      advise(from, to, total);
    }
  }
  return 0;
}

}  // namespace

std::size_t releaseUnmodifiedImagePages() {
  std::size_t total = 0;
  dl_iterate_phdr(&releaseObject, &total);
  return total;
}

}  // namespace platform::process
