#pragma once
// A growing array kept in blocks of a fixed size: it grows without copying
// what it holds, so at no time does it hold an old and a new array at once
// (a vector that doubles would, at a point where the offsets of a big import
// file are a fifth of its size). One owner, no locking.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace csv {

template <typename T>
class ChunkedArray {
 public:
  ChunkedArray() = default;
  ChunkedArray(ChunkedArray&& other) noexcept { *this = std::move(other); }
  ChunkedArray& operator=(ChunkedArray&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    size_ = std::exchange(other.size_, 0);
    next_ = std::exchange(other.next_, nullptr);
    block_end_ = std::exchange(other.block_end_, nullptr);
    return *this;
  }

  std::size_t size() const { return size_; }

  T& operator[](std::size_t i) { return blocks_[i >> kShift][i & kMask]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & kMask]; }

  void push_back(T value) {
    if (next_ == block_end_) NewBlock();
    *next_++ = value;
    ++size_;
  }

 private:
  void NewBlock() {
    blocks_.emplace_back(new T[kBlock]);
    next_ = blocks_.back().get();
    block_end_ = next_ + kBlock;
  }

  static constexpr std::size_t kShift = 16;
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kBlock - 1;

  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
  T* next_ = nullptr;  // in the last block
  T* block_end_ = nullptr;
};

}  // namespace csv
