// An allocator that backs arrays of 2 MB or more with the processor's large pages where the system
// allows it. The matcher's tables of regions reach megabytes per query and are read at random, a query
// after another: with small pages nearly every look-up also misses the address translation cache.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <new>
#include <string>

namespace soniqa::service {

// Whether the kernel backs memory with large pages when asked ("always" or "madvise" chosen). Where it
// does not, a fresh mapping per table would only add page faults: the general allocator reuses memory.
inline bool largePagesOffered() {
  static const bool offered = [] {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(setting, text);
    return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
  }();
  return offered;
}

template <typename T>
struct LargePageAllocator {
  using value_type = T;
  static constexpr size_t kLargePage = size_t{2} << 20;

  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (!usesMapping(bytes)) return std::allocator<T>{}.allocate(n);
    const size_t size = roundedUp(bytes);
    // Mapped with a large page's room to spare, then cut to a large page's boundary on both sides.
    void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto first = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t start = (first + kLargePage - 1) & ~(kLargePage - 1);
    if (start > first) munmap(mapped, start - first);
    if (const size_t tail = first + size + kLargePage - (start + size); tail > 0)
      munmap(reinterpret_cast<void*>(start + size), tail);
    madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);  // a hint: small pages where refused
    return reinterpret_cast<T*>(start);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (!usesMapping(bytes)) return std::allocator<T>{}.deallocate(p, n);
    munmap(p, roundedUp(bytes));
  }

  template <typename U>
  bool operator==(const LargePageAllocator<U>&) const { return true; }

 private:
  static bool usesMapping(size_t bytes) { return bytes >= kLargePage && largePagesOffered(); }
  static size_t roundedUp(size_t bytes) { return (bytes + kLargePage - 1) & ~(kLargePage - 1); }
};

}  // namespace soniqa::service
