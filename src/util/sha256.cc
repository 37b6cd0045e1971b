/*
 * Computes SHA-256 over input that arrives in pieces of any size. Update cuts the stream into
 * 64-byte blocks, runs each through Compress, which folds it into state_, and keeps the unfinished
 * rest in pending_. Hex pads that rest, adds the message length and prints state_. Since the
 * padding goes into state_ as well, one object serves one message: any number of Update calls,
 * then a single Hex.
 */
#include "util/sha256.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace util {
namespace {

// One constant for each round, picked by the round index in Compress. Values and order are part of
// the algorithm, so a change to either alters the hashes.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value. Rotr(1, 7)
// gives 0x02000000.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads exactly 64 bytes from block. The sums rely on unsigned arithmetic wrapping at 32 bits.
void Compress(std::array<std::uint32_t, 8>& state, const unsigned char* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Big-endian on any host: the bytes 61 62 63 80 become 0x61626380. Widening first keeps the
    // shift by 24 out of the sign bit of an int.
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // Copies, not references: state must keep its old values until the rounds' result is added to
  // them at the end.
  auto [a, b, c, d, e, f, g, h] = state;
  for (int i = 0; i < 64; ++i) {
    std::uint32_t t1 =
        h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The order matters: each variable takes its neighbour's value before that one is overwritten,
    // and e needs d before d becomes c.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::uint32_t add[8] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; ++i) state[i] += add[i];
}

}  // namespace

// On return pending_size_ is below 64. With 10 bytes pending and 150 given, 54 complete the block,
// 64 are hashed straight from the input and 32 stay pending.
void Sha256::Update(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  total_ += size;
  if (pending_size_ > 0) {
    const std::size_t take = std::min(size, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, data, take);
    pending_size_ += take;
    data += take;
    size -= take;
    // Still no full block. Going on would copy to the front of pending_ and lose the bytes
    // collected so far.
    if (pending_size_ < sizeof pending_) return;
    Compress(state_, pending_);
    pending_size_ = 0;
  }
  const std::size_t whole = size / 64 * 64;
  for (std::size_t i = 0; i < whole; i += 64) Compress(state_, data + i);
  std::memcpy(pending_, data + whole, size - whole);
  pending_size_ = size - whole;
}

std::string Sha256::Hex() {
  // The rest, a one bit, zeros and the length in bits: one or two blocks.
  unsigned char tail[128] = {};
  std::memcpy(tail, pending_, pending_size_);
  tail[pending_size_] = 0x80;
  // The mark takes one byte and the length eight: 55 pending bytes make exactly 64, 56 make 65 and
  // need a second block.
  const std::size_t tail_size = pending_size_ + 1 + 8 <= 64 ? 64 : 128;
  const std::uint64_t bits = total_ * 8;
  // Writes the length big-endian into the last eight bytes, starting from the end.
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (std::size_t i = 0; i < tail_size; i += 64) Compress(state_, tail + i);
  pending_size_ = 0;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (std::uint32_t word : state_) {
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kHex[(word >> shift) & 0xf]);
  }
  return hex;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Hex();
}

}  // namespace util
