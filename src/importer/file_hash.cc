#include "importer/file_hash.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "util/sha256.h"

namespace importer {

std::uint64_t QuickSum::Mix(std::uint64_t sum, std::uint64_t word) {
  const std::uint64_t mixed = sum ^ word;
  return ((mixed << 29) | (mixed >> 35)) * 0x9e3779b97f4a7c15;
}

void QuickSum::MixBlock(const char* block) {
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    std::uint64_t word;
    std::memcpy(&word, block + lane * 8, sizeof word);
    sums_[lane] = Mix(sums_[lane], word);
  }
}

void QuickSum::Update(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  total_ += size;
  if (pending_size_ > 0) {
    // Complete the block the last piece began.
    const std::size_t taken = std::min(size, kBlock - pending_size_);
    std::memcpy(pending_ + pending_size_, data, taken);
    pending_size_ += taken;
    data += taken;
    size -= taken;
    if (pending_size_ < kBlock) return;
    MixBlock(reinterpret_cast<const char*>(pending_));
    pending_size_ = 0;
  }
  for (; size >= kBlock; data += kBlock, size -= kBlock) MixBlock(data);
  std::memcpy(pending_, data, size);
  pending_size_ = size;
}

std::uint64_t QuickSum::Value() const {
  unsigned char rest[kBlock] = {};
  std::memcpy(rest, pending_, pending_size_);
  std::uint64_t sum = 0x510e527fade682d1;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    std::uint64_t word;
    std::memcpy(&word, rest + lane * 8, sizeof word);
    sum = Mix(sum, Mix(sums_[lane], word));
  }
  sum = Mix(sum, total_);
  return sum ^ (sum >> 31);
}

std::uint64_t QuickSumOf(std::string_view bytes) {
  QuickSum sum;
  sum.Update(bytes);
  return sum.Value();
}

Result<std::string> HashOfUnchangedFile(const platform::HeldFolder& at,
                                        const std::filesystem::path& name, std::uint64_t quick_sum,
                                        std::uint64_t size) {
  auto opened = at.OpenFile(name);
  if (!opened.ok()) return Error{opened.error()};
  platform::HeldFile& in = *opened.value();
  util::Sha256 hash;
  QuickSum sum;
  std::string piece(std::size_t{1} << 16, '\0');
  std::uint64_t done = 0;
  while (done <= size) {
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size + 1 - done));
    Result<std::size_t> n = in.Read(piece.data(), room);
    if (!n.ok()) return Error{n.error()};
    if (*n == 0) break;
    hash.Update(std::string_view(piece.data(), *n));
    sum.Update(std::string_view(piece.data(), *n));
    done += *n;
  }
  if (done != size || sum.Value() != quick_sum) return Error{"it changed while it was read"};
  return hash.Hex();
}

}  // namespace importer
