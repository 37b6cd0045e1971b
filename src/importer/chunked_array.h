#pragma once
// A growing array kept in blocks of a fixed size: it grows without copying
// what it holds, so at no time does it hold an old and a new array at once
// (a vector that doubles would, at a point where the offsets of a big import
// file are a fifth of its size). One owner, no locking.

#include <cstddef>
#include <memory>
#include <vector>

namespace importer {

template <typename T>
class ChunkedArray {
 public:
  std::size_t size() const { return size_; }

  T& operator[](std::size_t i) { return blocks_[i >> kShift][i & kMask]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & kMask]; }

  void push_back(T value) {
    if ((size_ & kMask) == 0 && (size_ >> kShift) == blocks_.size()) {
      blocks_.emplace_back(new T[kBlock]);
    }
    (*this)[size_++] = value;
  }

 private:
  static constexpr std::size_t kShift = 16;
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kBlock - 1;

  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace importer
