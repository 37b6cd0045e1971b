#pragma once
// An owned run of bytes whose room is not cleared when it is made: a file of a
// hundred megabytes is read straight into it, where a std::string would first
// write zeros over every byte the read then overwrites. Movable, not copyable;
// one owner, no locking.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Room for `capacity` bytes, uninitialised; the size is 0.
  static ByteBuffer WithCapacity(std::size_t capacity) {
    ByteBuffer buffer;
    buffer.storage_.reset(new char[capacity > 0 ? capacity : 1]);
    buffer.begin_ = buffer.storage_.get();
    buffer.capacity_ = capacity;
    return buffer;
  }
  // A copy of `bytes`.
  explicit ByteBuffer(std::string_view bytes) : ByteBuffer(WithCapacity(bytes.size())) {
    if (!bytes.empty()) std::memcpy(begin_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    storage_ = std::move(other.storage_);
    begin_ = other.begin_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.begin_ = nullptr;
    other.size_ = other.capacity_ = 0;
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  char* data() { return begin_; }
  const char* data() const { return begin_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes that fit from data() on.
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return std::string_view(begin_ == nullptr ? "" : begin_, size_); }

  // The first `size` bytes of the room count as written (size <= capacity()).
  void SetSize(std::size_t size) { size_ = size; }
  // Room for at least `capacity` bytes; the bytes written so far stay.
  void Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    ByteBuffer bigger = WithCapacity(capacity);
    if (size_ > 0) std::memcpy(bigger.begin_, begin_, size_);
    bigger.size_ = size_;
    *this = std::move(bigger);
  }
  // Forgets the first `count` bytes (count <= size()) without moving the rest.
  void DropPrefix(std::size_t count) {
    begin_ += count;
    size_ -= count;
    capacity_ -= count;
  }

 private:
  std::unique_ptr<char[]> storage_;
  char* begin_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
