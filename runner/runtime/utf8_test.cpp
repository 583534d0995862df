// utf8_test.cpp - UTF-8 checking and repair, by maximal invalid subpart.
#include "runner/runtime/utf8.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  const struct { std::string in; std::string out; } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},              // a byte that never starts a sequence
      {"\xE2\x82", "\xEF\xBF\xBD"},                     // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // overlong: two
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace runner
