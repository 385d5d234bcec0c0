// A hash map from 64-bit keys to small values in one array (open addressing, linear probing), for the
// matcher's votes: a query makes hundreds of thousands of look-ups, and a node-based map spends most
// of that time allocating and chasing pointers. The key ~0 is reserved (it marks an empty slot).
#pragma once

#include "service/LargePages.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace soniqa::service {

template <typename Value>
class FlatMap {
 public:
  using Slot = std::pair<uint64_t, Value>;
  static constexpr uint64_t kEmpty = ~uint64_t{0};

  FlatMap() = default;
  // firstCapacity: the slots taken by the first entry (a power of two), for maps that stay small.
  explicit FlatMap(size_t firstCapacity) : firstCapacity_(std::bit_ceil(std::max<size_t>(firstCapacity, 4))) {}

  Slot* find(uint64_t key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = indexOf(key);; i = (i + 1) & mask_) {
      if (slots_[i].first == key) return &slots_[i];
      if (slots_[i].first == kEmpty) return nullptr;
    }
  }
  const Slot* find(uint64_t key) const { return const_cast<FlatMap*>(this)->find(key); }
  Slot* end() { return nullptr; }
  const Slot* end() const { return nullptr; }

  // The value of key, added (default) when absent; added tells which.
  Value& findOrAdd(uint64_t key, bool& added) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    for (size_t i = indexOf(key);; i = (i + 1) & mask_) {
      if (slots_[i].first == key) {
        added = false;
        return slots_[i].second;
      }
      if (slots_[i].first == kEmpty) {
        slots_[i] = {key, Value{}};
        ++size_;
        added = true;
        return slots_[i].second;
      }
    }
  }
  Value& operator[](uint64_t key) {
    bool added = false;
    return findOrAdd(key, added);
  }

  // Asks for the slot of key to be brought into the cache ahead of a look-up.
  void prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[indexOf(key)]);
  }

  size_t size() const { return size_; }
  // Changes whenever entries may have moved (growing, removals): a slot found before stays valid
  // while this stays the same.
  uint64_t version() const { return version_; }
  // Bytes of the slot array.
  size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

  template <typename Visit>
  void forEach(Visit visit) {
    for (Slot& s : slots_)
      if (s.first != kEmpty) visit(s.first, s.second);
  }

  // Removes the entries for which drop(slot) is true, in place: a fresh array of this size for every
  // call costs more in first touches of its pages than the removal itself.
  template <typename Drop>
  void eraseIf(Drop drop) {
    if (size_ == 0) return;
    // A slot empty before the removal: no probe path passes it, so none wraps past it.
    size_t start = 0;
    while (slots_[start].first != kEmpty) ++start;
    size_t kept = 0;
    for (Slot& s : slots_) {
      if (s.first == kEmpty) continue;
      if (drop(std::as_const(s))) s.first = kEmpty;
      else ++kept;
    }
    size_ = kept;
    ++version_;
    closeGaps(start);
  }

 private:
  // Keys that differ only in their two lowest bits (neighbouring time offsets of one song, which the
  // matcher reads together) share a cache line.
  size_t indexOf(uint64_t key) const {
    uint64_t h = key >> 2;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<size_t>(h << 2 | (key & 3)) & mask_;
  }
  void insert(const Slot& s) {
    size_t i = indexOf(s.first);
    while (slots_[i].first != kEmpty) i = (i + 1) & mask_;
    slots_[i] = s;
    ++size_;
  }
  // After slots were emptied, every entry moves back to the first free slot on its probe path. Going
  // round from a slot that was empty before, each entry's path lies in the part already settled.
  void closeGaps(size_t start) {
    for (size_t n = 1; n <= slots_.size(); ++n) {
      const size_t i = (start + n) & mask_;
      if (slots_[i].first == kEmpty) continue;
      size_t j = indexOf(slots_[i].first);
      while (j != i && slots_[j].first != kEmpty) j = (j + 1) & mask_;
      if (j != i) {
        slots_[j] = slots_[i];
        slots_[i].first = kEmpty;
      }
    }
  }
  void grow() {
    std::vector<Slot, LargePageAllocator<Slot>> old;
    old.swap(slots_);
    const size_t capacity = old.empty() ? firstCapacity_ : old.size() * 2;
    slots_.assign(capacity, Slot{kEmpty, Value{}});
    mask_ = capacity - 1;
    size_ = 0;
    ++version_;
    for (const Slot& s : old)
      if (s.first != kEmpty) insert(s);
  }

  std::vector<Slot, LargePageAllocator<Slot>> slots_;
  size_t firstCapacity_ = 1024;
  size_t mask_ = 0;
  size_t size_ = 0;
  uint64_t version_ = 0;
};

}  // namespace soniqa::service
