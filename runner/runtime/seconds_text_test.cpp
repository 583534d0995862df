// seconds_text_test.cpp - tests of durations as text and of plain decimals.
#include "runner/runtime/seconds_text.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

namespace runner {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();

TEST(SecondsText, PlainDecimalWithoutTrailingZeros) {
  EXPECT_EQ(seconds_text(seconds(600)), "600");
  EXPECT_EQ(seconds_text(milliseconds(500)), "0.5");
  EXPECT_EQ(seconds_text(milliseconds(1250)), "1.25");
  EXPECT_EQ(seconds_text(nanoseconds(1)), "0.000000001");
  EXPECT_EQ(seconds_text(nanoseconds(0)), "0");
}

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

// The exact decimal and the float's shortest decimal agree below a second,
// and part from each other wherever the float is not the exact value: the
// machine formats write the float's, the runtime the exact one, and neither
// may change.
TEST(SecondsForms, ExactAndFloatDecimalsPartWhereTheFloatIsInexact) {
  struct Case {
    std::int64_t nanos;
    const char* exact;
    const char* shortest;
    const char* why;
  };
  const Case cases[] = {
      {0, "0", "0", "zero"},
      {1, "0.000000001", "0.000000001", "one nanosecond"},
      {999'999'999, "0.999999999", "0.999999999", "just under a second"},
      {600'000'000'000, "600", "600", "whole seconds"},
      {1'250'000'000, "1.25", "1.25", "a fraction the float holds exactly"},
      {2'428'655'432, "2.428655432", "2.4286554320000002", "a few seconds, the sum of two roundings"},
      {123'456'789'123'456'789, "123456789.123456789", "123456789.12345679", "more digits than a float holds"},
      {kLongest, "9223372036.854775807", "9223372036.854776", "the longest duration"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seconds_text(nanoseconds(c.nanos)), c.exact) << c.why;
    EXPECT_EQ(plain_seconds(nanoseconds(c.nanos)), c.shortest) << c.why;
  }
}

TEST(PlainDecimal, NeverAnExponentAndReadsBackExactly) {
  const double values[] = {0.1, 1.0 / 3.0, 1e-9, 2.5e-7, 1e21, 1.5e300,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min()};
  for (double value : values) {
    const std::string text = plain_decimal(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_decimal(0.1), "0.1");
}

TEST(FormatSeconds, FixedDecimals) {
  const struct {
    nanoseconds d;
    int decimals;
    std::string expected;
  } cases[] = {
      {250ms, 3, "0.250"},
      {0ns, 3, "0.000"},
      {1204ms, 3, "1.204"},
      {999'999'999ns, 3, "1.000"},   // rounds, never truncates into "0.999"
      {10ms, 2, "0.01"},
      {3725s + 5ms, 2, "3725.01"},   // no minutes, never an exponent
  };
  for (const auto& c : cases) EXPECT_EQ(format_seconds(c.d, c.decimals), c.expected) << c.d.count();
}

// Both write three decimals, but round differently: the console rounds the
// float, the CI document whole nanoseconds half up, and clamps at zero.
TEST(SecondsForms, ThreeDecimalsRoundedTwoWays) {
  struct Case {
    std::int64_t nanos;
    const char* console;
    const char* ci;
    const char* why;
  };
  const Case cases[] = {
      {0, "0.000", "0.000", "zero"},
      {499'999, "0.000", "0.000", "under half a millisecond"},
      {1'500'000, "0.002", "0.002", "a half the float holds above it"},
      {999'999'999, "1.000", "1.000", "rounds up into the next second"},
      {12'345'600'000, "12.346", "12.346", "many seconds"},
      {1'000'500'000, "1.000", "1.001", "a half the float holds below it"},
      {-2'000'000, "-0.002", "0.000", "a negative duration"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_seconds(nanoseconds(c.nanos), 3), c.console) << c.why;
    EXPECT_EQ(ms_rounded_seconds(nanoseconds(c.nanos)), c.ci) << c.why;
    char text[32];
    EXPECT_EQ(std::string(text, ms_rounded_seconds(nanoseconds(c.nanos), text)), c.ci) << c.why;
  }
}

}  // namespace
}  // namespace runner
