// siphash_test.cpp - tests of SipHash against published vectors.
#include "runner/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

// The message 00 01 02 ... (len - 1), as the published vectors use it.
std::string counting_bytes(std::size_t len) {
  std::string m;
  for (std::size_t i = 0; i < len; ++i) m.push_back(static_cast<char>(i));
  return m;
}

TEST(SipHash, OneThreeUnderZeroKey) {
  // Computed by an independent SipHash-1-3 (zero key); the lengths cover a
  // partial block only, exactly one block, one block plus a tail, and a long
  // message whose length byte is not its block count.
  struct Case { std::size_t len; std::uint64_t hash; };
  const Case cases[] = {
      {1, 0x68a914128e01e473ULL},   // tail only
      {7, 0x2f098ab0c751325aULL},   // longest tail
      {8, 0xead411e67ebe2eeaULL},   // one whole block, empty tail
      {15, 0xf30eb725bb91c9eaULL},  // block plus tail
      {16, 0x8972188433a5c5b7ULL},  // two blocks
      {63, 0x385d3e39e5f37359ULL},  // many blocks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(siphash_1_3(counting_bytes(c.len)), c.hash) << "length " << c.len;
  }
}

TEST(SipHash, TwoFourMatchesPublishedVectors) {
  // The published SipHash-2-4 vectors, key 00 01 ... 0f: the same code with
  // other round counts.
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  EXPECT_EQ(siphash(counting_bytes(0), key, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(counting_bytes(1), key, 2, 4), 0x74f839c593dc67fdULL);
  EXPECT_EQ(siphash(counting_bytes(15), key, 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, IntegersEnterAsLittleEndian) {
  std::string m;
  append_u64_le(m, 0x0102030405060708ULL);
  EXPECT_EQ(m, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
}

}  // namespace
}  // namespace runner
