// utf8_test.cpp - UTF-8 checking, repair by maximal invalid subpart, and reading one character.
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

TEST(Utf8, FirstCharacterBytesAndCodePoint) {
  const struct { std::string text; std::string bytes; char32_t code; } cases[] = {
      {"plain", "p", U'p'},
      {"\xC3\xA9term", "\xC3\xA9", U'\u00E9'},              // two bytes
      {"\xE2\x82\xAC!", "\xE2\x82\xAC", U'\u20AC'},         // three bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", U'\U0001F600'},  // four bytes
      {"\xE2\x82", "\xE2", 0xE2},                             // cut short: the lead byte alone
  };
  for (const auto& c : cases) {
    const Utf8Char first = first_utf8_char(c.text);
    EXPECT_EQ(first.bytes, c.bytes) << c.text;
    EXPECT_EQ(first.code, c.code) << c.text;
  }
}

}  // namespace
}  // namespace runner
