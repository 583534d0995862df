// child_settings_test.cpp - the child settings: values, malformed ones, the output routing and publishing.
#include "runner/runtime/child_settings.h"

#include <gtest/gtest.h>

#include "runner/runtime/failure.h"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The failure text of reading `env`, or "" when it was accepted.
std::string rejection(const MapEnvironment& env) {
  testing::internal::CaptureStderr();
  std::string text;
  try {
    (void)read_child_settings(env);
  } catch (const FailureStop& stop) {
    text = stop.text();
  }
  (void)testing::internal::GetCapturedStderr();
  return text;
}

constexpr nanoseconds kLongest = nanoseconds::max();

TEST(ChildSettings, DefaultsWhenUnset) {
  EXPECT_EQ(read_child_settings(MapEnvironment{}), (ChildSettings{std::nullopt, milliseconds(5000)}));
}

TEST(ChildSettings, TimeLimitValues) {
  struct Case {
    const char* value;
    nanoseconds limit;
    const char* why;
  } cases[] = {
      {"600", seconds(600), "whole seconds"},
      {"0.5", milliseconds(500), "a fraction"},
      {"0600.250", milliseconds(600250), "leading and trailing zeros"},
      {"0.000000001", nanoseconds(1), "the smallest step"},
      {"0.0000000001", nanoseconds(1), "below a nanosecond rounds up, never to no time"},
      {"1.0000000001", nanoseconds(1000000001), "digits past the ninth round up"},
      {"99999999999999999999999", kLongest, "held at the longest duration"},
      {"9223372036.999999999", kLongest, "the sum past the longest duration is held too"},
  };
  for (const Case& c : cases) {
    const ChildSettings settings = read_child_settings(MapEnvironment{{"QEL_RUNNER_TIMEOUT", c.value}});
    EXPECT_EQ(settings.time_limit, c.limit) << c.why;
  }
}

TEST(ChildSettings, MalformedTimeLimitsStopNamingTheVariableAndValue) {
  const char* bad[] = {
      "",        // empty
      "0",       // not positive
      "0.000",   // not positive either
      "-1",      // signed
      "+5",      // signed
      "1e3",     // exponent
      ".5",      // no whole part
      "5.",      // no fraction after the point
      " 5",      // blank
      "1.2.3",   // two points
      "5s",      // a unit
      "\xff",    // not UTF-8 (shown repaired)
  };
  for (const char* value : bad) {
    const std::string shown = std::string(value) == "\xff" ? "\xef\xbf\xbd" : value;
    EXPECT_EQ(rejection(MapEnvironment{{"QEL_RUNNER_TIMEOUT", value}}),
              "QEL_RUNNER_TIMEOUT is `" + shown + "`, should be a positive number of seconds.")
        << value;
  }
}

TEST(ChildSettings, GraceValues) {
  EXPECT_EQ(read_child_settings(MapEnvironment{{"QEL_RUNNER_GRACE_MS", "0"}}).grace, milliseconds(0));
  EXPECT_EQ(read_child_settings(MapEnvironment{{"QEL_RUNNER_GRACE_MS", "250"}}).grace, milliseconds(250));
  EXPECT_EQ(read_child_settings(MapEnvironment{{"QEL_RUNNER_GRACE_MS", "99999999999999999999999"}}).grace,
            std::chrono::duration_cast<milliseconds>(kLongest));
  for (const char* value : {"", "-1", "1.5", "5000ms", "+1"}) {
    EXPECT_EQ(rejection(MapEnvironment{{"QEL_RUNNER_GRACE_MS", value}}),
              "QEL_RUNNER_GRACE_MS is `" + std::string(value) + "`, should be a whole number of milliseconds.")
        << value;
  }
}

TEST(ChildSettings, OutputValues) {
  EXPECT_EQ(read_child_settings(MapEnvironment{}).output, ChildOutput::Inherit);
  const std::pair<const char*, ChildOutput> values[] = {
      {"inherit", ChildOutput::Inherit}, {"stderr", ChildOutput::Stderr}, {"capture", ChildOutput::Capture}};
  for (const auto& [value, output] : values) {
    EXPECT_EQ(read_child_settings(MapEnvironment{{"QEL_RUNNER_OUTPUT", value}}).output, output) << value;
  }
  for (const char* value : {"", "Capture", "capture ", "file", "\xff"}) {
    const std::string shown = std::string(value) == "\xff" ? "\xef\xbf\xbd" : value;
    EXPECT_EQ(rejection(MapEnvironment{{"QEL_RUNNER_OUTPUT", value}}),
              "QEL_RUNNER_OUTPUT is `" + shown + "`, should be `inherit`, `stderr` or `capture`.")
        << value;
  }
}

TEST(ChildSettings, OutputRoutingFollowsFormatAndCapture) {
  using enum ChildOutput;
  struct Case {
    ChildOutput requested;
    bool machine_report;
    bool capture;
    ChildOutput routing;
  } cases[] = {
      {Inherit, false, true, Inherit},  {Inherit, true, true, Stderr},   {Stderr, false, true, Stderr},
      {Stderr, true, true, Stderr},     {Capture, false, true, Capture}, {Capture, true, true, Capture},
      // Without capture the setting is not used: the machine stream still stays clean.
      {Capture, false, false, Inherit}, {Capture, true, false, Stderr},  {Stderr, false, false, Inherit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_output_routing(c.requested, c.machine_report, c.capture), c.routing)
        << static_cast<int>(c.requested) << " " << c.machine_report << " " << c.capture;
  }
}

TEST(ChildSettings, PublishedForTheProcess) {
  const ChildSettings before = child_settings();
  publish_child_settings({seconds(3), milliseconds(7), ChildOutput::Capture});
  EXPECT_EQ(child_settings(), (ChildSettings{seconds(3), milliseconds(7), ChildOutput::Capture}));
  publish_child_settings({});
  EXPECT_EQ(child_settings(), ChildSettings{});
  publish_child_settings(before);
}

TEST(SecondsText, PlainDecimalWithoutTrailingZeros) {
  EXPECT_EQ(seconds_text(seconds(600)), "600");
  EXPECT_EQ(seconds_text(milliseconds(500)), "0.5");
  EXPECT_EQ(seconds_text(milliseconds(1250)), "1.25");
  EXPECT_EQ(seconds_text(nanoseconds(1)), "0.000000001");
  EXPECT_EQ(seconds_text(nanoseconds(0)), "0");
}

}  // namespace
}  // namespace runner
