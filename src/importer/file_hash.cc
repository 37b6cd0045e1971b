#include "importer/file_hash.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "util/sha256.h"

namespace importer {

void QuickSum::Mix(std::uint64_t word) {
  const std::uint64_t mixed = sum_ ^ word;
  sum_ = ((mixed << 29) | (mixed >> 35)) * 0x9e3779b97f4a7c15;
}

void QuickSum::Update(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  total_ += size;
  if (pending_size_ > 0) {
    // Complete the word the last piece began.
    const std::size_t taken = std::min(size, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, data, taken);
    pending_size_ += taken;
    data += taken;
    size -= taken;
    if (pending_size_ < sizeof pending_) return;
    std::uint64_t word;
    std::memcpy(&word, pending_, sizeof word);
    Mix(word);
  }
  for (; size >= 8; data += 8, size -= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
    Mix(word);
  }
  std::memcpy(pending_, data, size);
  pending_size_ = size;
}

std::uint64_t QuickSum::Value() const {
  QuickSum last = *this;
  unsigned char word[8] = {};
  std::memcpy(word, pending_, pending_size_);
  std::uint64_t rest;
  std::memcpy(&rest, word, sizeof rest);
  last.Mix(rest);
  last.Mix(total_);
  return last.sum_ ^ (last.sum_ >> 31);
}

std::uint64_t QuickSumOf(std::string_view bytes) {
  QuickSum sum;
  sum.Update(bytes);
  return sum.Value();
}

Result<std::string> HashOfUnchangedFile(const std::filesystem::path& file,
                                        std::uint64_t quick_sum) {
  util::Sha256 hash;
  QuickSum sum;
  Status read = platform::ReadInPieces(
      file,
      [&](std::string_view piece) {
        hash.Update(piece);
        sum.Update(piece);
      },
      platform::Links::kRefuse);
  if (!read.ok()) return Error{read.error()};
  if (sum.Value() != quick_sum) return Error{"it changed while it was read"};
  return hash.Hex();
}

}  // namespace importer
