// siphash.cpp - SipHash-c-d over a whole message.
#include "runner/siphash.h"

#include <bit>
#include <cstddef>

namespace runner {
namespace {

std::uint64_t load_u64_le(const unsigned char* p, std::size_t len) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < len; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t block, unsigned rounds) {
    v3 ^= block;
    for (unsigned r = 0; r < rounds; ++r) round();
    v0 ^= block;
  }
};

}  // namespace

std::uint64_t siphash(std::string_view message, SipKey key, unsigned compression_rounds,
                      unsigned finalization_rounds) {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
             key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  const std::size_t whole = message.size() - message.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_u64_le(bytes + i, 8), compression_rounds);
  // The last block holds the remaining bytes and, in its top byte, the
  // message length modulo 256.
  const std::uint64_t last =
      load_u64_le(bytes + whole, message.size() - whole) | (std::uint64_t{message.size() & 0xff} << 56);
  s.absorb(last, compression_rounds);
  s.v2 ^= 0xff;
  for (unsigned r = 0; r < finalization_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void append_u64_le(std::string& message, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace runner
