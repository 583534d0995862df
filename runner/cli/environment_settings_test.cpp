// environment_settings_test.cpp - the runner's environment settings: each
// variable's values, the malformed ones and their failure texts, and when each
// is read.
#include "runner/cli/environment_settings.h"

#include <gtest/gtest.h>

#include "runner/cli/command_line.h"
#include "runner/cli/test_support.h"
#include "runner/runtime/failure.h"

namespace runner {
namespace {

using cli_test::failure_text;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The settings a run reads from `env`.
RunSettings settings_from(const Environment& env, RunSettings settings = {}) {
  // `settings` is taken by value, so a caller can pass fields set by options, such as test_threads
  // and list, which read_environment_settings consults.
  read_environment_settings(env, settings);
  return settings;
}

// The failure text of reading `env`, or "" when it was accepted.
std::string rejection(const MapEnvironment& env) {
  // Anything written to stderr while reading is captured and dropped. An accepted environment
  // throws no FailureStop, so `text` stays empty.
  testing::internal::CaptureStderr();
  std::string text;
  try {
    (void)settings_from(env);
  } catch (const FailureStop& stop) {
    text = stop.text();
  }
  (void)testing::internal::GetCapturedStderr();
  return text;
}

// A time limit held at kMaxNanos is expected to equal this.
constexpr nanoseconds kLongest = nanoseconds::max();

TEST(ChildSettings, DefaultsWhenUnset) {
  // Unset means no time limit, a grace of 5000 ms and output inherited.
  EXPECT_EQ(settings_from(MapEnvironment{}).child, (ChildSettings{std::nullopt, milliseconds(5000)}));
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
  // Traces: `0600.250` is 600 s plus 250000000 ns, which is 600250 ms. `1.0000000001` is 1 s plus
  // 0 from nine zero digits, plus 1 ns for the non-zero tenth digit.
  for (const Case& c : cases) {
    const ChildSettings settings = settings_from(MapEnvironment{{"QEL_RUNNER_TIMEOUT", c.value}}).child;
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
  // Both variables go through positive_seconds_setting, so every value must stop with the same
  // ending for each.
  for (const char* value : bad) {
    // `\xff` is the only value here that shown_value escapes; every other value is printable and
    // appears as given.
    const std::string shown = std::string(value) == "\xff" ? "\\xff" : value;
    for (const std::string name : {"QEL_RUNNER_TIMEOUT", "QEL_OUTER_TIMEOUT"}) {
      EXPECT_EQ(rejection(MapEnvironment{{name, value}}), name + " is `" + shown + "`, should be a positive number of seconds.")
          << value;
    }
  }
  // An accepted outer limit is checked next to the rejections.
  EXPECT_EQ(settings_from(MapEnvironment{{"QEL_OUTER_TIMEOUT", "3600"}}).child.outer_limit, seconds(3600));
}

TEST(ChildSettings, GraceValues) {
  EXPECT_EQ(settings_from(MapEnvironment{{"QEL_RUNNER_GRACE_MS", "0"}}).child.grace, milliseconds(0));
  EXPECT_EQ(settings_from(MapEnvironment{{"QEL_RUNNER_GRACE_MS", "250"}}).child.grace, milliseconds(250));
  // A long value is held at the largest millisecond count that still fits in nanoseconds.
  EXPECT_EQ(settings_from(MapEnvironment{{"QEL_RUNNER_GRACE_MS", "99999999999999999999999"}}).child.grace,
            std::chrono::duration_cast<milliseconds>(kLongest));
  // Every value here is printable, so the failure shows it unescaped.
  for (const char* value : {"", "-1", "1.5", "5000ms", "+1"}) {
    EXPECT_EQ(rejection(MapEnvironment{{"QEL_RUNNER_GRACE_MS", value}}),
              "QEL_RUNNER_GRACE_MS is `" + std::string(value) + "`, should be a whole number of milliseconds.")
        << value;
  }
}

TEST(ChildSettings, OutputValues) {
  EXPECT_EQ(settings_from(MapEnvironment{}).child.output, ChildOutput::Inherit);
  const std::pair<const char*, ChildOutput> values[] = {
      {"inherit", ChildOutput::Inherit}, {"stderr", ChildOutput::Stderr}, {"capture", ChildOutput::Capture}};
  for (const auto& [value, output] : values) {
    EXPECT_EQ(settings_from(MapEnvironment{{"QEL_RUNNER_OUTPUT", value}}).child.output, output) << value;
  }
  // Matching is exact, so case, a trailing blank, an unknown word and a byte that is not UTF-8 all
  // stop.
  for (const char* value : {"", "Capture", "capture ", "file", "\xff"}) {
    const std::string shown = std::string(value) == "\xff" ? "\\xff" : value;
    EXPECT_EQ(rejection(MapEnvironment{{"QEL_RUNNER_OUTPUT", value}}),
              "QEL_RUNNER_OUTPUT is `" + shown + "`, should be `inherit`, `stderr` or `capture`.")
        << value;
  }
}

struct ShardCase {
  MapEnvironment env;
  std::optional<Shard> shard;  // when it is read without a stop
  std::string failure;         // the stop's text otherwise
  const char* why;
};

TEST(ShardFromEnvironment, PairsPrecedenceAndMalformedValues) {
  // These cases follow shard_setting's precedence. The QEL_ pair wins whenever either of its
  // variables is set, even as half a pair, and the other pair is then never parsed, so its `x`
  // causes no stop.
  const ShardCase cases[] = {
      {{}, std::nullopt, "", "nothing set: no shard"},
      {{{"QEL_TEST_TOTAL_SHARDS", "3"}, {"QEL_TEST_SHARD_INDEX", "0"}}, Shard{3, 0}, "", "first shard"},
      {{{"QEL_TEST_TOTAL_SHARDS", "+3"}, {"QEL_TEST_SHARD_INDEX", "2"}}, Shard{3, 2}, "", "last shard, a leading plus"},
      {{{"QEL_TEST_TOTAL_SHARDS", "1"}, {"QEL_TEST_SHARD_INDEX", "0"}}, Shard{1, 0}, "", "one shard holds everything"},
      {{{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "1"}}, Shard{4, 1}, "", "the build system's pair"},
      {{{"QEL_TEST_TOTAL_SHARDS", "2"}, {"QEL_TEST_SHARD_INDEX", "1"},
        {"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "3"}},
       Shard{2, 1}, "", "the QEL_ pair wins"},
      {{{"QEL_TEST_TOTAL_SHARDS", "2"}, {"QEL_TEST_SHARD_INDEX", "0"}, {"TEST_TOTAL_SHARDS", "x"}},
       Shard{2, 0}, "", "the losing pair is not even read"},
      {{{"QEL_TEST_TOTAL_SHARDS", "0"}, {"QEL_TEST_SHARD_INDEX", "0"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is `0`, should be a positive integer.", "zero shards"},
      {{{"QEL_TEST_TOTAL_SHARDS", "two"}, {"QEL_TEST_SHARD_INDEX", "0"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is `two`, should be a positive integer.", "not a number"},
      {{{"QEL_TEST_TOTAL_SHARDS", ""}, {"QEL_TEST_SHARD_INDEX", "0"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is ``, should be a positive integer.", "empty total"},
      {{{"QEL_TEST_TOTAL_SHARDS", "3"}, {"QEL_TEST_SHARD_INDEX", "-1"}}, std::nullopt,
       "QEL_TEST_SHARD_INDEX is `-1`, should be a number.", "negative index"},
      {{{"QEL_TEST_TOTAL_SHARDS", "3"}, {"QEL_TEST_SHARD_INDEX", "3"}}, std::nullopt,
       "QEL_TEST_SHARD_INDEX is `3`, should be below QEL_TEST_TOTAL_SHARDS (`3`).", "index not below the total"},
      {{{"QEL_TEST_TOTAL_SHARDS", "3"}}, std::nullopt,
       "QEL_TEST_SHARD_INDEX is not set, but QEL_TEST_TOTAL_SHARDS is `3`.", "index missing"},
      {{{"QEL_TEST_SHARD_INDEX", "1"}, {"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "1"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is not set, but QEL_TEST_SHARD_INDEX is `1`.",
       "half a QEL_ pair still wins, and is an error"},
      {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "7"}}, std::nullopt,
       "TEST_SHARD_INDEX is `7`, should be below TEST_TOTAL_SHARDS (`2`).", "the build system's pair is checked too"},
      {{{"QEL_TEST_TOTAL_SHARDS", "2\xff"}, {"QEL_TEST_SHARD_INDEX", "0"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is `2\\xff`, should be a positive integer.",
       "a value that is not text is malformed, not absent"},
  };
  for (const ShardCase& c : cases) {
    std::optional<Shard> shard;
    // `shard` stays unset when the reading stops. Accepted cases expect failure_text to give `(no
    // failure stop)`.
    const std::string failure = failure_text([&] { shard = settings_from(c.env).shard; });
    EXPECT_EQ(failure, c.failure.empty() ? "(no failure stop)" : c.failure) << c.why;
    EXPECT_EQ(shard, c.shard) << c.why;
  }
}

TEST(ReportFileSetting, ValuesAndTheirFiles) {
  struct Case {
    const char* value;
    std::optional<ReportFileRequest> expected;
    const char* why;
  };
  // ReportFileRequest is built as the json, junit and trace paths in that order, so
  // `junit:a.xml,json:b.json` expects b.json, a.xml and no trace path.
  const Case cases[] = {
      {"", ReportFileRequest{}, "empty asks for nothing"},
      {"json:out/events.json", ReportFileRequest{"out/events.json", {}, {}}, "one file"},
      {"junit:a.xml,json:b.json", ReportFileRequest{"b.json", "a.xml", {}}, "both, in any order"},
      {"junit:/tmp/with:colon.xml", ReportFileRequest{{}, "/tmp/with:colon.xml", {}}, "a path may hold a colon"},
      {"trace:run.trace.json", ReportFileRequest{{}, {}, "run.trace.json"}, "the timeline alone"},
      {"trace:t.json,json:e.json,junit:j.xml", ReportFileRequest{"e.json", "j.xml", "t.json"}, "all three"},
      {"junit:a.xml,junit:b.xml", std::nullopt, "a kind twice"},
      {"trace:a.json,json:b.json,trace:c.json", std::nullopt, "the timeline twice"},
      {"JSON:a", std::nullopt, "kinds are lower case"},
      {"json:", std::nullopt, "an empty path"},
      {"trace:", std::nullopt, "an empty timeline path"},
      {",json:a", std::nullopt, "an empty item"},
      {"json:a,junit:a", std::nullopt, "one path for both"},
      {"json:a,trace:a", std::nullopt, "one path for the events and the timeline"},
      {"junit:a,json:b,trace:a", std::nullopt, "one path for the JUnit file and the timeline"},
  };
  // parse_report_files is called directly, so no UTF-8 check and no failure text take part.
  for (const Case& c : cases) EXPECT_EQ(parse_report_files(c.value), c.expected) << c.why;
}

TEST(RetrySettings, DefaultsWhenUnset) {
  const RunSettings settings = settings_from(MapEnvironment{});
  // Unset means no retries, a flaky test counts as passed, and one pass without until-fail.
  EXPECT_EQ(settings.retry, RetrySettings{});
  EXPECT_EQ(settings.retry.retries, 0u);
  EXPECT_FALSE(settings.retry.flaky_fails);
  EXPECT_EQ(settings.repeat, (RepeatSettings{1, false}));
}

// Good values and what they set; a malformed one stops, naming the variable
// and the value as given.
TEST(RetrySettings, RetriesFlakyAndRepeatValues) {
  struct Case {
    const char* name;
    std::string value;
    RetrySettings retry;    // when accepted
    RepeatSettings repeat;  // when accepted
    const char* why;
  };
  // Each case sets one variable alone. `{}` expects the other structure's defaults.
  const Case good[] = {
      {"QEL_TEST_RETRIES", "0", {0, false}, {}, "none, as unset"},
      {"QEL_TEST_RETRIES", "1", {1, false}, {}, "one"},
      {"QEL_TEST_RETRIES", "100", {100, false}, {}, "the most"},
      {"QEL_TEST_RETRIES", "007", {7, false}, {}, "leading zeros"},
      {"QEL_TEST_FLAKY", "pass", {0, false}, {}, "a flaky test passes"},
      {"QEL_TEST_FLAKY", "fail", {0, true}, {}, "a flaky test fails"},
      {"QEL_TEST_REPEAT", "1", {}, {1, false}, "one pass, as unset"},
      {"QEL_TEST_REPEAT", "1000000", {}, {1000000, false}, "the most passes"},
      {"QEL_TEST_REPEAT", "until-fail:1", {}, {1, true}, "until a failure, one pass at most"},
      {"QEL_TEST_REPEAT", "until-fail:1000000", {}, {1000000, true}, "until a failure, the most passes"},
      {"QEL_TEST_REPEAT", "until-fail:0020", {}, {20, true}, "leading zeros after the prefix"},
  };
  for (const Case& c : good) {
    RunSettings settings;
    // The accepted value must not stop; `settings` keeps the read result for the two checks below.
    EXPECT_EQ(failure_text([&] { settings = settings_from(MapEnvironment{{c.name, c.value}}); }), "(no failure stop)")
        << c.why;
    EXPECT_EQ(settings.retry, c.retry) << c.why;
    EXPECT_EQ(settings.repeat, c.repeat) << c.why;
  }

  // The failure endings are held by reference in the bad cases below, so they must outlive that
  // array.
  const std::string retries = "should be a whole number from 0 to 100.";
  const std::string flaky = "should be `pass` or `fail`.";
  const std::string repeat =
      "should be a number of passes from 1 to 1000000, or `until-fail:` and such a number.";
  const struct {
    const char* name;
    std::string value;
    std::string shown;
    const std::string& should;
    const char* why;
  } bad[] = {
      {"QEL_TEST_RETRIES", "-1", "-1", retries, "negative"},
      {"QEL_TEST_RETRIES", "101", "101", retries, "above the most"},
      {"QEL_TEST_RETRIES", "99999999999999999999999", "99999999999999999999999", retries, "far above, not wrapped"},
      {"QEL_TEST_RETRIES", "1.5", "1.5", retries, "a fraction"},
      {"QEL_TEST_RETRIES", "", "", retries, "empty"},
      {"QEL_TEST_RETRIES", " 1", " 1", retries, "a leading blank"},
      {"QEL_TEST_RETRIES", "1 ", "1 ", retries, "a trailing blank"},
      {"QEL_TEST_RETRIES", "+1", "+1", retries, "signed"},
      {"QEL_TEST_RETRIES", "x", "x", retries, "not a number"},
      {"QEL_TEST_RETRIES", "2\xff", "2\\xff", retries, "not text, shown escaped"},
      {"QEL_TEST_FLAKY", "", "", flaky, "empty"},
      {"QEL_TEST_FLAKY", "pass ", "pass ", flaky, "a trailing blank"},
      {"QEL_TEST_FLAKY", "Fail", "Fail", flaky, "lower case only"},
      {"QEL_TEST_FLAKY", "1", "1", flaky, "not a word of the two"},
      {"QEL_TEST_FLAKY", "fail\n", "fail\\x0a", flaky, "a control, shown escaped"},
      {"QEL_TEST_REPEAT", "0", "0", repeat, "no pass"},
      {"QEL_TEST_REPEAT", "1000001", "1000001", repeat, "above the most"},
      {"QEL_TEST_REPEAT", "-1", "-1", repeat, "negative"},
      {"QEL_TEST_REPEAT", "", "", repeat, "empty"},
      {"QEL_TEST_REPEAT", " 1", " 1", repeat, "a leading blank"},
      {"QEL_TEST_REPEAT", "x", "x", repeat, "not a number"},
      {"QEL_TEST_REPEAT", "until-fail:", "until-fail:", repeat, "the prefix without a number"},
      {"QEL_TEST_REPEAT", "until-fail:0", "until-fail:0", repeat, "the prefix and no pass"},
      {"QEL_TEST_REPEAT", "until-fail:1000001", "until-fail:1000001", repeat, "the prefix and too many"},
      {"QEL_TEST_REPEAT", "until-fail", "until-fail", repeat, "no colon"},
      {"QEL_TEST_REPEAT", "until-fail: 3", "until-fail: 3", repeat, "a blank after the prefix"},
      {"QEL_TEST_REPEAT", "Until-Fail:3", "Until-Fail:3", repeat, "the prefix in lower case only"},
      {"QEL_TEST_REPEAT", "until-fail:until-fail:3", "until-fail:until-fail:3", repeat, "the prefix twice"},
      {"QEL_TEST_REPEAT", "3:until-fail", "3:until-fail", repeat, "the prefix after the number"},
  };
  // The expected text is the variable, then the value as shown_value shows it, then the ending. So
  // `2\xff` must appear with its last byte escaped.
  for (const auto& c : bad) {
    EXPECT_EQ(rejection(MapEnvironment{{c.name, c.value}}),
              std::string(c.name) + " is `" + c.shown + "`, " + c.should)
        << c.why;
  }
}

TEST(RepeatSetting, PassesUntilFailAndMalformedValues) {
  EXPECT_EQ(settings_from(MapEnvironment{}).repeat, (RepeatSettings{1, false})) << "unset: one pass";
  const std::pair<const char*, RepeatSettings> good[] = {
      {"1", {1, false}},          {"50", {50, false}},         {"007", {7, false}},
      {"1000000", {1000000, false}}, {"until-fail:3", {3, true}}, {"until-fail:1000000", {1000000, true}},
  };
  for (const auto& [value, repeat] : good) {
    EXPECT_EQ(settings_from(MapEnvironment{{"QEL_TEST_REPEAT", value}}).repeat, repeat) << value;
  }
  // The long number is held at 1000001 by whole_number_in and fails the range check rather than
  // wrapping; `+5` fails all_digits.
  for (const char* value : {"", "0", "1000001", "99999999999999999999999", "-1", "+5", " 5", "5x", "until-fail:",
                            "until-fail:0", "until-fail:1000001", "UNTIL-FAIL:3", "until-fail: 3", "until-fail",
                            "until-fail:until-fail:3", "3:until-fail"}) {
    EXPECT_EQ(rejection(MapEnvironment{{"QEL_TEST_REPEAT", value}}),
              "QEL_TEST_REPEAT is `" + std::string(value) +
                  "`, should be a number of passes from 1 to 1000000, or `until-fail:` and such a number.")
        << value;
  }
}

TEST(ReportFileSetting, TheLogLimitIsAWholeNumberOfBytes) {
  struct Row {
    std::optional<std::string> value;
    std::size_t limit;  // or the failure's expectation below
    const char* why;
  } rows[] = {
      {std::nullopt, std::size_t{1} << 20, "unset: a mebibyte"},
      {"65536", 65536, "bytes"},
      {"0", 0, "no limit"},
      {"99999999999999999999999", std::size_t{INT64_MAX}, "held at the largest"},
  };
  for (const Row& row : rows) {
    // QEL_TEST_REPORT is set next to the limit, so each row also checks that reading the limit
    // leaves the junit path alone.
    MapEnvironment env{{"QEL_TEST_REPORT", "junit:a.xml"}};
    if (row.value) env.set("QEL_TEST_REPORT_LOG_LIMIT", *row.value);
    const RunSettings settings = settings_from(env);
    EXPECT_EQ(settings.report_files.log_limit, row.limit) << row.why;
    EXPECT_EQ(settings.report_files.junit_path, "a.xml") << row.why;
  }
  // These values are set without QEL_TEST_REPORT, so the limit is checked on its own.
  for (const std::string value : {"", "1k", "-1", "+5", "1.5", " 5"}) {
    EXPECT_EQ(failure_text([&] { (void)settings_from(MapEnvironment{{"QEL_TEST_REPORT_LOG_LIMIT", value}}); }),
              "QEL_TEST_REPORT_LOG_LIMIT is `" + value + "`, should be a whole number of bytes (0: no limit).");
  }
}

// The number itself follows parse_decimal (decimal_test.cpp); anything else
// leaves the default.
TEST(MinimumStack, SettingOrTheDefault) {
  struct Row {
    std::optional<std::string> value;
    std::size_t size;
    const char* why;
  } rows[] = {
      {std::nullopt, kDefaultTestStack, "unset"},
      {"65536", 65536, "decimal bytes"},
      {"+4194304", 4194304, "leading plus"},
      {"1k", kDefaultTestStack, "not a number"},
      {"99999999999999999999999", kDefaultTestStack, "too large"},
  };
  for (const Row& row : rows) {
    MapEnvironment env;
    if (row.value) env.set("QEL_MIN_STACK", *row.value);
    // Neither `1k` nor the too-large value stops; both end in kDefaultTestStack.
    EXPECT_EQ(settings_from(env).test_stack_size, row.size) << row.why;
  }
}

TEST(EnvironmentSettings, ThreadCountIsReadForARunWithoutTheOption) {
  const MapEnvironment env{{"QEL_TEST_THREADS", "+3"}};
  // `+3` goes through parse_decimal, which takes a leading plus.
  EXPECT_EQ(settings_from(env).environment_threads, 3u);
  RunSettings given;
  given.test_threads = 7;
  // With --test-threads given, QEL_TEST_THREADS is skipped, so even `x` does not stop.
  EXPECT_EQ(settings_from(MapEnvironment{{"QEL_TEST_THREADS", "x"}}, given).environment_threads, std::nullopt)
      << "the option wins and the setting is not read";
  RunSettings listing;
  listing.list = true;
  // A listing skips the variable too, whatever its value.
  EXPECT_EQ(settings_from(MapEnvironment{{"QEL_TEST_THREADS", "x"}}, listing).environment_threads, std::nullopt)
      << "a listing has no workers";
  // Zero, words, a sign, empty text and a number too large for parse_decimal all stop.
  for (const std::string value : {"0", "abc", "-1", "", "99999999999999999999"}) {
    EXPECT_EQ(failure_text([&] { (void)settings_from(MapEnvironment{{"QEL_TEST_THREADS", value}}); }),
              "QEL_TEST_THREADS is `" + value + "`, should be a positive integer.");
  }
}

TEST(EnvironmentSettings, AMalformedSettingStopsAListingAsItStopsARun) {
  // Each entry is malformed for its variable, and each must stop parse_command_line in a listing
  // (--list) and a run (--ignored) alike.
  const std::pair<const char*, const char*> bad[] = {
      {"QEL_TEST_REPORT", "xml:a"},        {"QEL_RUNNER_TIMEOUT", "soon"}, {"QEL_RUNNER_GRACE_MS", "-1"},
      {"QEL_RUNNER_OUTPUT", "file"},       {"QEL_TEST_TOTAL_SHARDS", "0"},
      {"QEL_TEST_DURATIONS", "/nonexistent/durations.json"},
      {"QEL_TEST_RETRIES", "101"},         {"QEL_TEST_FLAKY", "maybe"},    {"QEL_TEST_REPEAT", "until-fail:"},
      {"QEL_TEST_REPEAT", "until-fail:0"},
      {"QEL_TEST_PROGRESS", "2"},          {"QEL_TEST_HEARTBEAT", "never"},
      {"QEL_TEST_REPORT_LOG_LIMIT", "1M"},
  };
  for (const auto& [name, value] : bad) {
    for (const char* mode : {"--list", "--ignored"}) {
      MapEnvironment env{{name, value}};
      // The index is added so that the zero total, not a missing index, is what stops.
      if (std::string_view(name) == "QEL_TEST_TOTAL_SHARDS") env.set("QEL_TEST_SHARD_INDEX", "0");
      StringSink out, err;
      const std::string text =
          failure_text([&] { (void)parse_command_line({"prog", mode, "--logfile", "x"}, env, out, err); });
      // rfind at position 0 checks only that the text starts with the variable, its value and
      // `should be`, because the endings differ by variable.
      EXPECT_EQ(text.rfind(std::string(name) + " is `" + value + "`, should be ", 0), 0u) << name << " " << text;
      // out and err are the sinks given to parse_command_line, and both must stay empty.
      EXPECT_EQ(out.str() + err.str(), "") << "nothing is written before the stop: " << name << " " << mode;
    }
  }
}

TEST(EnvironmentSettings, ProgressAndHeartbeatValues) {
  struct Row {
    const char* name;
    const char* value;
    bool progress;
    std::optional<seconds> heartbeat;
    const char* rejected;  // the failure text's end, or null
  } rows[] = {
      {"QEL_TEST_PROGRESS", "0", false, {}, nullptr},
      {"QEL_TEST_PROGRESS", "1", true, {}, nullptr},
      {"QEL_TEST_PROGRESS", "", true, {}, "``, should be `0` (no status line at a terminal) or `1` (the default)."},
      {"QEL_TEST_PROGRESS", "yes", true, {}, "`yes`, should be `0` (no status line at a terminal) or `1` (the default)."},
      {"QEL_TEST_PROGRESS", "01", true, {}, "`01`, should be `0` (no status line at a terminal) or `1` (the default)."},
      {"QEL_TEST_HEARTBEAT", "30", true, seconds(30), nullptr},
      {"QEL_TEST_HEARTBEAT", "0001", true, seconds(1), nullptr},
      {"QEL_TEST_HEARTBEAT", "99999999999999999999999", true, seconds(1'000'000'000), nullptr},
      {"QEL_TEST_HEARTBEAT", "0", true, {}, "`0`, should be a positive whole number of seconds."},
      {"QEL_TEST_HEARTBEAT", "", true, {}, "``, should be a positive whole number of seconds."},
      {"QEL_TEST_HEARTBEAT", "1.5", true, {}, "`1.5`, should be a positive whole number of seconds."},
      {"QEL_TEST_HEARTBEAT", "-3", true, {}, "`-3`, should be a positive whole number of seconds."},
      {"QEL_TEST_HEARTBEAT", " 5", true, {}, "` 5`, should be a positive whole number of seconds."},
  };
  EXPECT_TRUE(settings_from(MapEnvironment{}).progress);
  EXPECT_EQ(settings_from(MapEnvironment{}).heartbeat, std::nullopt);
  // For a rejected row, only the failure text is checked, and its progress and heartbeat fields go
  // unused.
  for (const Row& row : rows) {
    const MapEnvironment env{{row.name, row.value}};
    SCOPED_TRACE(std::string(row.name) + "=" + row.value);
    if (row.rejected != nullptr) {
      // Each expected text is the variable name, then ` is `, then the row's ending.
      EXPECT_EQ(rejection(env), std::string(row.name) + " is " + row.rejected);
      continue;
    }
    const RunSettings settings = settings_from(env);
    // QEL_TEST_PROGRESS accepts only exactly `0` or `1`, but QEL_TEST_HEARTBEAT takes leading
    // zeros: `0001` gives 1 s.
    EXPECT_EQ(settings.progress, row.progress);
    EXPECT_EQ(settings.heartbeat, row.heartbeat);
  }
}

TEST(EnvironmentSettings, TheMalformedSettingTextShowsTheValueAsText) {
  // A printable value appears as it is, between backticks.
  EXPECT_EQ(failure_text([] { fail_malformed_setting("QEL_X", "12", "a number below 10."); }),
            "QEL_X is `12`, should be a number below 10.");
  // ESC becomes \x1b, while the printable `[2J` after it stays as it is.
  EXPECT_EQ(failure_text([] { fail_malformed_setting("QEL_X", "a\x1b[2J", "one of `a` or `b`."); }),
            "QEL_X is `a\\x1b[2J`, should be one of `a` or `b`.");
}

// Nothing of a value reaches a terminal as a control: control characters and
// bytes that are not text are shown escaped, text as it is.
TEST(EnvironmentSettings, ShownValuesEscapeControlsAndBytesThatAreNotText) {
  const struct {
    std::string value;
    std::string shown;
    const char* why;
  } cases[] = {
      {"plain text", "plain text", "text as it is"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "non-ASCII text as it is"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07", "an escape sequence and a bell"},
      {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd", "tab, line feed, carriage return"},
      {"\x7f", "\\x7f", "DEL"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b" "31m", "a C1 control (CSI)"},
      {"2\xff", "2\\xff", "a byte that is not UTF-8"},
      {"\xe2\x82", "\\xe2\\x82", "a character cut short"},
      {std::string("a\0b", 3), "a\\x00b", "a NUL"},
  };
  // The C1 CSI `\xc2\x9b` is valid UTF-8 but still has both bytes escaped. The cut-short
  // `\xe2\x82` is escaped byte by byte. The NUL case keeps its NUL because the string is built
  // with an explicit length of 3.
  for (const auto& c : cases) EXPECT_EQ(shown_value(c.value), c.shown) << c.why;
  // The ESC reaches the failure through the shard reader, which shows the total as shown_value
  // does.
  const MapEnvironment env{{"QEL_TEST_TOTAL_SHARDS", "2\x1b"}, {"QEL_TEST_SHARD_INDEX", "1"}};
  EXPECT_EQ(failure_text([&] { (void)settings_from(env); }),
            "QEL_TEST_TOTAL_SHARDS is `2\\x1b`, should be a positive integer.");
}

}  // namespace
}  // namespace runner
