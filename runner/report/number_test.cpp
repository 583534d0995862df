// number_test.cpp - tests of the plain decimals the machine-readable reports print.
#include "runner/report/number.h"

#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

namespace runner {
namespace {

using std::chrono::nanoseconds;

// Each count is split into whole seconds and remaining nanoseconds, added as doubles, then written
// without an exponent; 10^18 nanoseconds gives exactly 1000000000 seconds.
TEST(PlainSeconds, ShortestPlainDecimal) {
  struct Case {
    std::int64_t nanos;
    const char* expected;
    const char* why;
  };
  const Case cases[] = {
      {0, "0", "zero has no fraction part"},
      {2'000'000'000, "2", "whole seconds have no fraction part"},
      {500'000'000, "0.5", "half a second"},
      {1'500'000, "0.0015", "one and a half milliseconds"},
      {1'000, "0.000001", "one microsecond, not 1e-6"},
      {1, "0.000000001", "one nanosecond, not 1e-9"},
      {123'456'789, "0.123456789", "all nine fraction digits"},
      {3'723'000'000'001, "3723.000000001", "whole seconds plus one nanosecond"},
      {1'000'000'000'000'000'000, "1000000000", "about 31 years, not 1e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_seconds(nanoseconds(c.nanos)), c.expected) << c.why;
  }
}

// The two extremes need the widest buffer, 309 integer digits for max and 324 fraction digits for
// denorm_min. Each text must contain no exponent and parse back to the identical double.
TEST(PlainDecimal, NeverAnExponentAndReadsBackExactly) {
  const double values[] = {0.1, 1.0 / 3.0, 1e-9, 2.5e-7, 1e21, 1.5e300,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min()};
  for (double value : values) {
    const std::string text = plain_decimal(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  // Even 1e21 is written in full, with all 22 digits.
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_decimal(0.1), "0.1");
}

}  // namespace
}  // namespace runner
