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

// What a terminal line may show: its width is never under-counted, and
// nothing in it moves the cursor.
TEST(Utf8, TerminalColumnsAndPrintableText) {
  const struct {
    std::string text;
    std::optional<std::size_t> columns;
    std::string printable;
  } cases[] = {
      {"", 0, ""},
      {"k310_flash 12s", 14, "k310_flash 12s"},
      {"caf\xC3\xA9", 5, "caf\xC3\xA9"},                 // a character beyond ASCII counts two
      {"\xE6\xBC\xA2", 2, "\xE6\xBC\xA2"},                // as a wide one takes
      {"a\xFF" "b", 4, "a?b"},                            // an invalid byte: two, shown as '?'
      {"\xE2\x82", 4, "?"},                               // one invalid subpart of two bytes
      {"a\rb", std::nullopt, "a?b"},
      {"\x1b[2J", std::nullopt, "?[2J"},
      {"del\x7f", std::nullopt, "del?"},
      {"c1\xC2\x9B" "2J", std::nullopt, "c1?2J"},          // C1 CSI
      {"nbsp\xC2\xA0", 6, "nbsp\xC2\xA0"},               // the first character after C1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(columns_at_most(c.text), c.columns) << c.text;
    EXPECT_EQ(printable_text(c.text), c.printable) << c.text;
    EXPECT_TRUE(columns_at_most(printable_text(c.text)).has_value()) << c.text;
  }
}

// first_utf8_char trusts the lead byte; checked_utf8_char also wants the
// continuation bytes and gives a lone byte otherwise.
TEST(Utf8, FirstCharacterBytesAndCodePoint) {
  const struct {
    std::string text;
    std::string bytes;
    char32_t code;
    std::string checked_bytes;
    char32_t checked_code;
  } cases[] = {
      {"plain", "p", U'p', "p", U'p'},
      {"\xC3\xA9term", "\xC3\xA9", U'\u00E9', "\xC3\xA9", U'\u00E9'},                  // two bytes
      {"\xE2\x82\xAC!", "\xE2\x82\xAC", U'\u20AC', "\xE2\x82\xAC", U'\u20AC'},         // three bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", U'\U0001F600', "\xF0\x9F\x98\x80", U'\U0001F600'},
      {"\xE2\x82", "\xE2", 0xE2, "\xE2", U'\uFFFD'},         // cut short
      {"\xC3(", "\xC3(", 0xE8, "\xC3", U'\uFFFD'},            // no continuation byte
      {"\xA9x", "\xA9x", 0x278, "\xA9", U'\uFFFD'},           // a continuation byte first
  };
  for (const auto& c : cases) {
    const Utf8Char first = first_utf8_char(c.text);
    EXPECT_EQ(first.bytes, c.bytes) << c.text;
    EXPECT_EQ(first.code, c.code) << c.text;
    const Utf8Char checked = checked_utf8_char(c.text);
    EXPECT_EQ(checked.bytes, c.checked_bytes) << c.text;
    EXPECT_EQ(checked.code, c.checked_code) << c.text;
  }
}

}  // namespace
}  // namespace runner
