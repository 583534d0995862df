// command_line_test.cpp - tests of the command line: options, environment settings, their errors and the help page.
#include "runner/cli/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "runner/cli/test_support.h"
#include "runner/runtime/capture.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/processors.h"

namespace runner {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

/// An environment that remembers which names were looked up.
class RecordingEnvironment final : public Environment {
 public:
  // Copies each name/value pair into the wrapped MapEnvironment.
  explicit RecordingEnvironment(const Env& vars) {
    for (const auto& [name, value] : vars) vars_.set(name, value);
  }
  // Records every name looked up, even one that is not set. read_ is mutable because get is const.
  std::optional<std::string> get(std::string_view name) const override {
    read_.insert(std::string(name));
    return vars_.get(name);
  }
  // Prefix lookups are not recorded in read_.
  std::vector<std::pair<std::string, std::string>> with_prefix(std::string_view prefix) const override {
    return vars_.with_prefix(prefix);
  }
  bool was_read(const std::string& name) const { return read_.count(name) != 0; }

 private:
  MapEnvironment vars_;
  mutable std::set<std::string> read_;
};

// parse_command_line drops the first argument, so the tests prepend a program name.
std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  return args;
}

/// The outcome as one comparable line: the error text, "help", or "settings"
/// (a failure stop gives "fatal: " and its text).
struct Outcome {
  std::string summary;
  RunSettings settings;
  std::string out;
  std::string err;
};

// Runs one parse against a recording environment and string sinks. A capture buffer is installed
// before the call and cleared afterwards. Because the FailureStop is caught inside, the clearing
// runs on every path, and a stop becomes the summary "fatal: " plus its text.
Outcome process(const std::vector<std::string>& args, const Env& vars = {}) {
  RecordingEnvironment env(vars);
  StringSink out, err;
  Outcome outcome;
  set_current_capture(std::make_shared<CaptureBuffer>());
  try {
    const CommandLineResult result = parse_command_line(with_program(args), env, out, err);
    switch (result.kind) {
      case CommandLineResult::Kind::Settings: outcome.summary = "settings"; break;
      case CommandLineResult::Kind::HelpShown: outcome.summary = "help"; break;
      case CommandLineResult::Kind::Error: outcome.summary = result.error; break;
    }
    // Settings are copied for every kind; for Error and HelpShown they are the defaults.
    outcome.settings = result.settings;
  } catch (const FailureStop& stop) {
    outcome.summary = "fatal: " + stop.text();
  }
  set_current_capture(nullptr);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// The suffix that experimental_only appends to every gated-feature rejection.
const std::string kNightlyOnly = " is only accepted on the nightly compiler with -Z unstable-options";
// The enabling variable only needs to be present; an empty value is enough.
const Env kEnabler = {{"QEL_TEST_EXPERIMENTAL", ""}};

// Each case has several faults, and the expected text comes from the earliest failing step.
// Duplicate `--help` fails in parsing before help is shown. `-Z foo` without the enabler gets the
// nightly message, not "Unrecognized". "+0" reaches the zero check. `--test-threads --list` takes
// "--list" as the count.
TEST(CommandLine, RejectsWithTheFirstFailingStep) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string error;
  };
  const Case cases[] = {
      {{"--help", "--help"}, {}, "Option 'help' given more than once"},
      {{"--bogus", "--help"}, {}, "Unrecognized option: 'bogus'"},
      {{"--nocapture", "--nocapture"}, {}, "Option 'nocapture' given more than once"},
      {{"-Z", "unstable-options"}, {}, "the option `Z` is only accepted on the nightly compiler"},
      {{"-Z", "foo"}, {}, "the option `Z` is only accepted on the nightly compiler"},  // enabler first
      {{"-Z", "foo"}, kEnabler, "Unrecognized option to `Z`"},
      {{"-Z", "Unstable-Options"}, kEnabler, "Unrecognized option to `Z`"},  // case-sensitive
      {{"--force-run-in-process", "--fail-fast"}, {}, "The \"force-run-in-process\" flag" + kNightlyOnly},
      {{"--exclude-should-panic"}, {}, "The \"exclude-should-panic\" flag" + kNightlyOnly},
      {{"--ensure-time", "--fail-fast"}, {}, "The \"fail-fast\" flag" + kNightlyOnly},
      {{"--ensure-time", "--report-time"}, {}, "The \"report-time\" flag" + kNightlyOnly},
      {{"--ensure-time"}, {}, "The \"ensure-time\" flag" + kNightlyOnly},
      {{"--shuffle", "--ignored", "--include-ignored"}, {}, "The \"shuffle\" flag" + kNightlyOnly},
      {{"--shuffle-seed", "x"}, {}, "The \"shuffle-seed\" option" + kNightlyOnly},
      {{"-Zunstable-options", "--shuffle-seed", "x"}, kEnabler,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {{"-Zunstable-options", "--shuffle-seed", "18446744073709551616"}, kEnabler,
       "argument for --shuffle-seed must be a number (error: number too large to fit in target type)"},
      {{"--ignored", "--include-ignored", "--test-threads", "0"}, {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "+0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "-1"}, {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads="}, {},
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)"},
      {{"--test-threads", "--list"}, {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "0", "--color", "bogus"}, {}, "argument for --test-threads must not be 0"},
      {{"--color", "bogus", "--format", "bogus"}, {},
       "argument for --color must be auto, always, or never (was bogus)"},
      {{"--color", "Always"}, {}, "argument for --color must be auto, always, or never (was Always)"},
      {{"--format", "json"}, {}, "The \"json\" format" + kNightlyOnly},
      {{"--quiet", "--format", "junit"}, {}, "The \"junit\" format" + kNightlyOnly},
      {{"--format", "xml"}, {}, "argument for --format must be pretty, terse, json or junit (was xml)"},
      {{"--format="}, {}, "argument for --format must be pretty, terse, json or junit (was )"},
  };
  // Every rejection must leave both sinks empty, so not even the `--logfile` warning is written on
  // failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = process(c.args, c.env);
    EXPECT_EQ(outcome.summary, c.error);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
  }
}

// Each case's lambda edits a default RunSettings into the expected one, and the whole struct is
// compared. Among the environment cases, QEL_TEST_NOCAPTURE "0" leaves capture on, "" and "false"
// turn it off, and a non-UTF-8 value counts as absent. Shuffle settings without -Z are never read.
TEST(CommandLine, BuildsSettings) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::function<void(RunSettings&)> expect;  // changes from the defaults
  };
  const Case cases[] = {
      {{}, {}, [](RunSettings&) {}},
      {{"-q"}, {}, [](RunSettings& s) { s.format = ReportFormat::Terse; }},
      {{"-q", "--format", "pretty"}, {}, [](RunSettings&) {}},
      {{"--format=terse"}, {}, [](RunSettings& s) { s.format = ReportFormat::Terse; }},
      {{"-Zunstable-options", "--format", "json"}, kEnabler,
       [](RunSettings& s) { s.format = ReportFormat::Json; }},
      {{"--format", "junit", "-Z", "unstable-options"}, kEnabler,
       [](RunSettings& s) { s.format = ReportFormat::Junit; }},
      {{"--bench"}, {}, [](RunSettings& s) { s.run_tests = false, s.run_benchmarks = true; }},
      {{"--bench", "--test"}, {}, [](RunSettings& s) { s.run_benchmarks = true; }},
      {{"--test"}, {}, [](RunSettings&) {}},
      {{"--test-threads", "+4"}, {}, [](RunSettings& s) { s.test_threads = 4; }},
      {{"--color", "never", "--show-output"}, {},
       [](RunSettings& s) { s.color = ColorMode::Never, s.show_output = true; }},
      {{"--color=always"}, {}, [](RunSettings& s) { s.color = ColorMode::Always; }},
      {{"--color=auto"}, {}, [](RunSettings&) {}},
      {{"--ignored"}, {}, [](RunSettings& s) { s.ignored_selection = IgnoredSelection::Only; }},
      {{"--include-ignored"}, {}, [](RunSettings& s) { s.ignored_selection = IgnoredSelection::Include; }},
      {{"b", "--exact", "--skip", "x", "a", "--skip", "y", "--", "--list"}, {},
       [](RunSettings& s) {
         // Filters keep their command-line order, and "--list" after "--" is a filter rather than
         // the list flag.
         s.exact = true, s.filters = {"b", "a", "--list"}, s.skip = {"x", "y"};
       }},
      {{"--list"}, {}, [](RunSettings& s) { s.list = true; }},
      {{"--nocapture", "--no-capture"}, {}, [](RunSettings& s) { s.no_capture = true; }},
      {{}, {{"QEL_TEST_NOCAPTURE", "0"}}, [](RunSettings&) {}},
      {{}, {{"QEL_TEST_NOCAPTURE", ""}}, [](RunSettings& s) { s.no_capture = true; }},
      {{}, {{"QEL_TEST_NOCAPTURE", "false"}}, [](RunSettings& s) { s.no_capture = true; }},
      {{}, {{"QEL_TEST_NOCAPTURE", "\xFF"}}, [](RunSettings&) {}},  // not text: absent
      {{"-Z", "unstable-options"}, {{"QEL_TEST_EXPERIMENTAL", "x"}, {"QEL_TEST_SHUFFLE", "1"}},
       [](RunSettings& s) { s.shuffle = true; }},
      {{"-Z", "unstable-options"}, {{"QEL_TEST_EXPERIMENTAL", "x"}, {"QEL_TEST_SHUFFLE", "0"}},
       [](RunSettings&) {}},
      {{}, {{"QEL_TEST_SHUFFLE", "1"}, {"QEL_TEST_SHUFFLE_SEED", "abc"}}, [](RunSettings&) {}},
      {{"-Z", "unstable-options"}, {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_SHUFFLE_SEED", "+42"}},
       [](RunSettings& s) { s.shuffle_seed = 42; }},
      {{"-Z", "unstable-options", "--shuffle-seed", "18446744073709551615"},
       {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_SHUFFLE_SEED", "abc"}},  // option wins
       [](RunSettings& s) { s.shuffle_seed = 18446744073709551615u; }},
      {{"-Z", "unstable-options", "--shuffle", "--fail-fast", "--exclude-should-panic",
        "--force-run-in-process"},
       kEnabler,
       [](RunSettings& s) {
         // All four gated flags are accepted once -Z unstable-options is enabled.
         s.shuffle = s.fail_fast = s.exclude_should_panic = s.force_run_in_process = true;
       }},
      {{"--report-time", "-Z", "unstable-options"}, kEnabler,
       [](RunSettings& s) { s.time_options = TimeOptions{}; }},
      {{"--ensure-time", "-Z", "unstable-options"},
       {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_TIME_UNIT", "100,100"},
        {"QEL_TEST_TIME_DOC", "+1,18446744073709551615"}},
       [](RunSettings& s) {
         // Only unit and doc limits are set, so integration keeps its default. The doc critical
         // value 18446744073709551615 is held at kLongestTimeLimit.
         s.time_options = TimeOptions{};
         s.time_options->ensure_time = true;
         s.time_options->unit_limits = {std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
         s.time_options->doc_limits = {std::chrono::milliseconds(1), kLongestTimeLimit};  // held
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = process(c.args, c.env);
    // ASSERT_EQ returns from the whole test, so the cases after a failed one are not run.
    ASSERT_EQ(outcome.summary, "settings");
    RunSettings expected;
    c.expect(expected);
    // Whole-struct equality, so any field changed unexpectedly fails the case.
    EXPECT_TRUE(outcome.settings == expected);
    EXPECT_EQ(outcome.out + outcome.err, "");
  }
}

// Malformed environment values are failure stops, not Error results; `seed` enables the seed
// lookup and `timed` enables the time lookups.
TEST(CommandLine, MalformedEnvironmentSettingsAreFatal) {
  const std::vector<std::string> seed = {"-Z", "unstable-options"};
  const std::vector<std::string> timed = {"--report-time", "-Z", "unstable-options"};
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string text;
  };
  // The cases cover a value with no comma, warn greater than critical, a non-number critical
  // value, warn checked before critical for "x,y", and a split at the first comma only, which
  // makes "1,2,3" give the critical value "2,3".
  const Case cases[] = {
      {seed, {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_SHUFFLE_SEED", "abc"}},
       "QEL_TEST_SHUFFLE_SEED is `abc`, should be a number."},
      {timed, {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_TIME_UNIT", "100"}},
       "Duration variable QEL_TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 100"},
      {timed, {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_TIME_UNIT", "200,100"}},
       "Test execution warn time should be less or equal to the critical time"},
      {timed, {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_TIME_UNIT", "100,2x"}},
       "Duration value in variable QEL_TEST_TIME_UNIT is expected to be a number, but got 2x"},
      {timed, {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_TIME_INTEGRATION", "x,y"}},  // warn first
       "Duration value in variable QEL_TEST_TIME_INTEGRATION is expected to be a number, but got x"},
      {timed, {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_TIME_DOC", "1,2,3"}},  // first comma
       "Duration value in variable QEL_TEST_TIME_DOC is expected to be a number, but got 2,3"},
      // Time limits are read (step 5) before the shuffle seed (step 7) and the format.
      {{"--ensure-time", "-Zunstable-options", "--format", "bogus"},
       {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_SHUFFLE_SEED", "x"}, {"QEL_TEST_TIME_UNIT", ","}},
       "Duration value in variable QEL_TEST_TIME_UNIT is expected to be a number, but got "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = process(c.args, c.env);
    EXPECT_EQ(outcome.summary, "fatal: " + c.text);
    EXPECT_EQ(outcome.out + outcome.err, "");
  }
}

// Durations are nanoseconds: a longer limit must neither overflow nor wrap
// below a test's duration when the two are compared.
TEST(CommandLine, HugeTimeLimitsStayAboveEveryDuration) {
  // 9223372036854 ms is 9223372036854000000 ns, just under the signed 64-bit maximum of
  // 9223372036854775807. One more millisecond, at 9223372036855000000 ns, no longer fits, so it
  // and anything larger is held at kLongestTimeLimit.
  struct Case {
    std::string critical;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {"9223372036854", std::chrono::milliseconds(9223372036854)},  // the longest that fits
      {"9223372036855", kLongestTimeLimit},
      {"9223372036854775807", kLongestTimeLimit},
      {"18446744073709551615", kLongestTimeLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.critical);
    const Outcome outcome = process({"--ensure-time", "-Zunstable-options"},
                                    {{"QEL_TEST_EXPERIMENTAL", ""}, {"QEL_TEST_TIME_UNIT", "1," + c.critical}});
    ASSERT_EQ(outcome.summary, "settings");
    const TimeLimits limits = outcome.settings.time_options->unit_limits;
    EXPECT_EQ(limits.critical, c.expected);
    // 24*365*100 hours is 876000 hours, about 3.15e18 ns, which still fits in nanoseconds.
    const std::chrono::nanoseconds century = std::chrono::hours(24 * 365 * 100);
    EXPECT_LT(century, limits.critical);
    // Strictly below the maximum, so converting the limit to nanoseconds neither overflowed nor
    // saturated.
    EXPECT_LT(std::chrono::nanoseconds(limits.critical), std::chrono::nanoseconds::max());
  }
}

// Every variable holds a bad value, and the test checks that none is even looked up.
// `--no-capture` short-circuits the capture switch, `--test-threads` makes the thread variable
// unneeded, the absence of -Z keeps the shuffle and enabling variables unread, and the absence of
// the time flags keeps the time variables unread.
TEST(CommandLine, ReadsEnvironmentOnlyWhenNeeded) {
  const Env all = {{"QEL_TEST_NOCAPTURE", "1"}, {"QEL_TEST_SHUFFLE", "1"},
                   {"QEL_TEST_SHUFFLE_SEED", "bad"}, {"QEL_TEST_THREADS", "bad"},
                   {"QEL_TEST_TIME_UNIT", "bad"}, {"QEL_TEST_TIME_INTEGRATION", "bad"},
                   {"QEL_TEST_TIME_DOC", "bad"}};
  RecordingEnvironment env(all);
  StringSink out, err;
  const auto result = parse_command_line(with_program({"--no-capture", "--list", "--test-threads", "2"}),
                                         env, out, err);
  ASSERT_EQ(result.kind, CommandLineResult::Kind::Settings);
  // The count comes straight from the option, with no environment or processor lookup.
  EXPECT_EQ(effective_thread_count(result.settings), 2u);
  for (const auto& [name, value] : all) EXPECT_FALSE(env.was_read(name)) << name;
  EXPECT_FALSE(env.was_read("QEL_TEST_EXPERIMENTAL"));  // only with -Z
}

// The help page must match the test data file byte for byte. QEL_CLI_TESTDATA supplies that file's
// directory.
TEST(CommandLine, HelpPageMatchesTheExpectedText) {
  std::ifstream file(QEL_CLI_TESTDATA "/help.txt", std::ios::binary);
  ASSERT_TRUE(file);
  std::ostringstream expected;
  expected << file.rdbuf();
  // The help wins over any later check, but not over a parse failure.
  for (const auto& args : {std::vector<std::string>{"--help"}, {"-h", "--format", "bogus"},
                           {"-qh", "-Z", "x", "--ignored", "--include-ignored"}}) {
    // Each argument list gets a fresh environment and fresh sinks. The last list combines `-q` and
    // `-h` and would otherwise fail on both -Z and the ignored options.
    RecordingEnvironment env({});
    StringSink out, err;
    // The lambda prepends a program path, which parse_command_line passes on to the help page.
    const auto result = parse_command_line(
        [&] { auto a = args; a.insert(a.begin(), "target/debug/hardware_e2e"); return a; }(),
        env, out, err);
    EXPECT_EQ(result.kind, CommandLineResult::Kind::HelpShown);
    EXPECT_EQ(out.str(), expected.str());
    EXPECT_EQ(err.str(), "");
  }
}

// fail_after(10) makes writing the help page to `out` fail, which must end in a failure stop. The
// capture buffer is cleared afterwards, since EXPECT_THROW catches the exception.
TEST(CommandLine, HelpThatCannotBeWrittenIsAFailureStop) {
  MapEnvironment env;
  StringSink out, err;
  out.fail_after(10);
  set_current_capture(std::make_shared<CaptureBuffer>());
  EXPECT_THROW(parse_command_line({"prog", "-h"}, env, out, err), FailureStop);
  set_current_capture(nullptr);
}

// The warning has no line feed and appears only when settings are produced; a rejection returns
// before it is written.
TEST(CommandLine, LogfileWarnsWithoutLineFeedOnlyOnSuccess) {
  Outcome ok = process({"--logfile", "out.log"});
  EXPECT_EQ(ok.summary, "settings");
  EXPECT_EQ(ok.settings.log_file, "out.log");
  EXPECT_EQ(ok.err, "warning: `--logfile` is deprecated");
  EXPECT_EQ(ok.out, "");

  Outcome rejected = process({"--logfile", "out.log", "--color", "bogus"});
  EXPECT_EQ(rejected.summary, "argument for --color must be auto, always, or never (was bogus)");
  EXPECT_EQ(rejected.err, "");
}

// The message quotes the argument with the invalid byte shown as U+FFFD, whose UTF-8 encoding is
// EF BF BD.
TEST(CommandLine, ArgumentsThatAreNotTextAreRejected) {
  EXPECT_EQ(process({"--skip", "a\xFF"}).summary, "argument is not valid UTF-8: \"a\xEF\xBF\xBD\"");
}

// Only the unit limits are overridden. The other kinds keep their defaults: integration warn 500
// ms, doc critical 1000 ms, and Unknown 60000 and 120000 ms.
TEST(TimeOptions, LimitsPerKind) {
  TimeOptions options;
  options.unit_limits = {std::chrono::milliseconds(1), std::chrono::milliseconds(2)};
  EXPECT_EQ(options.limits_for(TestKind::Unit), options.unit_limits);
  EXPECT_EQ(options.limits_for(TestKind::Integration).warn, std::chrono::milliseconds(500));
  EXPECT_EQ(options.limits_for(TestKind::Doc).critical, std::chrono::milliseconds(1000));
  EXPECT_EQ(options.limits_for(TestKind::Unknown),
            (TimeLimits{std::chrono::milliseconds(60000), std::chrono::milliseconds(120000)}));
}

// The option wins, and the malformed variable is then not read, so it causes no stop. An
// environment "+3" gives 3, and with neither source the count is the processor count. A zero in
// the environment is a failure stop, unlike the option's ordinary rejection.
TEST(ThreadCount, OptionThenEnvironmentThenProcessors) {
  const auto count = [](std::vector<std::string> args, const Env& vars) {
    const Outcome outcome = process(args, vars);
    EXPECT_EQ(outcome.summary, "settings");
    return effective_thread_count(outcome.settings);
  };
  EXPECT_EQ(count({"--test-threads", "7"}, {{"QEL_TEST_THREADS", "x"}}), 7u);
  EXPECT_EQ(count({}, {{"QEL_TEST_THREADS", "+3"}}), 3u);
  EXPECT_EQ(count({}, {}), available_processors().value_or(1));
  EXPECT_EQ(process({}, {{"QEL_TEST_THREADS", "0"}}).summary,
            "fatal: QEL_TEST_THREADS is `0`, should be a positive integer.");
}

}  // namespace
}  // namespace runner
