// decimal_test.cpp - tests of decimal numbers as settings and options give them.
#include "runner/runtime/decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace runner {
namespace {

TEST(DecimalNumber, FollowsTheUnsignedRule) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
    std::string_view error;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"+7", 7, ""},
      {"007", 7, ""},
      {"65536", 65536, ""},          // a stack size in bytes
      {"+4194304", 4194304, ""},
      {"18446744073709551615", 18446744073709551615u, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},       // lone plus
      {"-1", std::nullopt, "invalid digit found in string"},      // no sign but "+"
      {"++1", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},      // no white space
      {"1_000", std::nullopt, "invalid digit found in string"},
      {"1k", std::nullopt, "invalid digit found in string"},      // no unit suffix
      {"\xD9\xA1", std::nullopt, "invalid digit found in string"},  // a non-ASCII digit
      {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"99999999999999999999x", std::nullopt, "number too large to fit in target type"},
      {"99999999999999999999999", std::nullopt, "number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DecimalResult result = parse_decimal(c.text);
    EXPECT_EQ(result.value, c.value);
    EXPECT_EQ(result.error, c.error);
  }
}

}  // namespace
}  // namespace runner
