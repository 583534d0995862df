// siphash.h - SipHash, the keyed 64-bit hash that orders a shuffled run.
//
// The shuffle uses SipHash-1-3 under the all-zero key so that a seed gives the
// same order on every machine; the round counts are parameters so that the
// same code can be checked against the published SipHash-2-4 vectors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

/// The 128-bit key as two little-endian halves (bytes 0-7 and 8-15).
struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

/// SipHash-c-d of `message` under `key`: `compression_rounds` rounds per
/// 8-byte block and `finalization_rounds` at the end.
std::uint64_t siphash(std::string_view message, SipKey key, unsigned compression_rounds,
                      unsigned finalization_rounds);

/// SipHash-1-3 under `key` (the all-zero key by default).
inline std::uint64_t siphash_1_3(std::string_view message, SipKey key = {}) {
  return siphash(message, key, 1, 3);
}

/// Appends `value` to `message` as 8 little-endian bytes, the way integers
/// enter a hashed message.
void append_u64_le(std::string& message, std::uint64_t value);

}  // namespace runner
