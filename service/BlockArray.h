// An array that grows a block at a time and never moves what it holds, for the matcher's votes: a
// vector doubling to hundreds of thousands of votes copies them all at each step into memory never
// touched before, and the first touch of each fresh page costs more than the filing itself. Blocks of
// this size come from memory the allocator took back from other queries.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace soniqa::service {

template <typename T, int kBlockBits = 11>
class BlockArray {
 public:
  static constexpr size_t kBlock = size_t{1} << kBlockBits;

  T& operator[](size_t i) { return blocks_[i >> kBlockBits][i & (kBlock - 1)]; }
  const T& operator[](size_t i) const { return blocks_[i >> kBlockBits][i & (kBlock - 1)]; }
  size_t size() const { return size_; }

  void push_back(const T& value) {
    if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    (*this)[size_++] = value;
  }
  // Keeps the first n (n no more than size()); the blocks stay for the ones to come.
  void shrink(size_t n) { size_ = n; }
  // Bytes of the blocks held.
  size_t bytes() const { return blocks_.size() * kBlock * sizeof(T) + blocks_.capacity() * sizeof(blocks_[0]); }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

}  // namespace soniqa::service
