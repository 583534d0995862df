// runner_options.cpp - the runner's option table and help page.
#include "runner/cli/runner_options.h"

#include <algorithm>
#include <array>
#include <vector>

namespace runner {
namespace {

// Continuation lines of a stored description are indented by twelve spaces;
// the rendering drops the indentation.
constexpr std::string_view kIndent = "\n            ";

// Wraps a name in backticks, the form in which the time-limit descriptions show environment
// variable names.
std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

/// The two lines naming the three time-limit settings.
std::string time_limit_settings() {
  // The stored line break (kIndent) puts the third variable on a continuation line, so this text
  // always spans two lines once it is joined by `lines`.
  return quoted(kTimeUnitVar) + ", " + quoted(kTimeIntegrationVar) + " and" + std::string(kIndent) +
         quoted(kTimeDocVar) + " environment variables.";
}

// Joins the parts with kIndent, a line feed followed by twelve spaces, which is the layout stored
// descriptions use for continuation lines. An empty part in the middle becomes a blank
// continuation line: {"a", "", "b"} gives "a", a line of twelve spaces, then "b".
std::string lines(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    // The check is on the text built so far, not on the part's position. Empty leading parts
    // therefore add no separator and are dropped: {"", "a"} gives just "a".
    if (!text.empty()) text += kIndent;
    text += part;
  }
  return text;
}

// The empty parts separate paragraphs, and `time_limit_settings` adds its own line break inside
// one of the parts.
std::string report_time_description() {
  return lines({"Show execution time of each test.", "",
                "Threshold values for colorized output can be configured via",
                time_limit_settings(), "",
                "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.",
                "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time",
                "is 0.5 seconds, and the critical time is 2 seconds.", "",
                "Not available for --format=terse"});
}

// The trailing empty part makes the description end with a line feed and twelve spaces.
std::string ensure_time_description() {
  return lines({"Treat excess of the test execution time limit as error.", "",
                "Threshold values for this option can be configured via", time_limit_settings(), "",
                "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.", "",
                "`CRITICAL_TIME` here means the limit that should not be exceeded by test.", ""});
}

// Appended to the help page as it is, after the option list. It is not packed like option
// descriptions, so its line breaks stay where they are written.
constexpr std::string_view kHelpParagraphs =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n";

/// One way of marking a test in a catalogue, with its explanation lines.
struct Marker {
  // The name shown between backticks in the attribute column.
  std::string_view notation;
  // One entry per output line; the second and later lines are indented to the start of the first
  // line's text.
  std::vector<std::string_view> explanation;
};

// Builds the attribute list with the explanations aligned in one column. The longest notation,
// "TestBody::benchmark(fn)", is 23 bytes, so width is 25. Every head becomes 4 + 25 = 29 bytes,
// then " - " brings it to 32.
std::string test_attributes() {
  const std::array<Marker, 4> markers{{
      {"TestBody::plain(fn)",
       {"Indicates a function is a test to be run. This function", "takes no arguments."}},
      {"TestBody::benchmark(fn)",
       {"Indicates a function is a benchmark to be run. This",
        "function takes one argument (runner::Bencher&)."}},
      {"ExpectFailure::yes()",
       {"This function (also labeled with `TestBody::plain`) will only pass if",
        "the code causes a panic (an assertion failure or runner::fail)",
        "A message may be provided, which the failure string must",
        "contain: ExpectFailure::yes_with_text(\"foo\")."}},
      {".ignore = true",
       {"When applied to a function which is already attributed as a",
        "test, then the test runner will ignore these tests during",
        "normal test runs. Running with --ignored or --include-ignored will run",
        "these tests."}},
  }};
  std::size_t width = 0;
  // The + 2 counts the two backticks around the notation.
  for (const Marker& marker : markers) width = std::max(width, marker.notation.size() + 2);
  std::string text = "Test Attributes:\n\n";
  for (const Marker& marker : markers) {
    std::string head = "    `" + std::string(marker.notation) + "`";
    // Pads with spaces and never truncates, because width is the maximum. For example, ".ignore =
    // true" gives a head of 4 + 16 = 20 bytes, which is padded to 29.
    head.resize(4 + width, ' ');
    head += " - ";
    for (std::size_t i = 0; i < marker.explanation.size(); ++i) {
      // Continuation lines get as many spaces as the head is long (32 here), so each explanation
      // line starts in the same column.
      text += i == 0 ? head : std::string(head.size(), ' ');
      text += marker.explanation[i];
      text += '\n';
    }
  }
  return text;
}

// The options up to `--exact`: what runs, and how.
void add_selection_options(OptionTable& table) {
  // The order of registration is the order of the help rows. It is also the order in which `parse`
  // checks options for repetition.
  table.add_flag("", "include-ignored", "Run ignored and not ignored tests")
      .add_flag("", "ignored", "Run only ignored tests")
      .add_flag("", "force-run-in-process", "Forces tests to run in-process when panic=abort")
      .add_flag("", "exclude-should-panic", "Excludes tests marked as should_panic")
      .add_flag("", "test", "Run tests and not benchmarks")
      .add_flag("", "bench", "Run benchmarks instead of tests")
      .add_flag("", "list", "List all tests and benchmarks")
      .add_flag("", "fail-fast", "Don't start new tests after the first failure")
      .add_flag("h", "help", "Display this message")
      .add_option("", "logfile", "Write logs to the specified file (deprecated)", "PATH")
      .add_flag("", "no-capture", "don't capture stdout/stderr of each task, allow printing directly")
      .add_option("", "test-threads", "Number of threads used for running tests in parallel", "n_threads")
      .add_multi_option("", "skip", "Skip tests whose names contain FILTER (this flag can be used multiple times)",
                        "FILTER")
      .add_flag("q", "quiet", "Display one character per test instead of one line. Alias to --format=terse")
      .add_flag("", "exact", "Exactly match filters rather than by substring");
}

// The options from `--color` on: how the report looks, and the experimental ones.
void add_report_options(OptionTable& table) {
  // Multi-line descriptions are built with `lines`. Each hint lists the values the option accepts,
  // separated by "|".
  table
      .add_option("", "color",
                  lines({"Configure coloring of output:",
                         "auto   = colorize if stdout is a tty and tests are run on serially (default);",
                         "always = always colorize output;", "never  = never colorize output;"}),
                  "auto|always|never")
      .add_option("", "format",
                  lines({"Configure formatting of output:", "pretty = Print verbose output;",
                         "terse  = Display one character per test;", "json   = Output a json document;",
                         "junit  = Output a JUnit document"}),
                  "pretty|terse|json|junit")
      .add_flag("", "show-output", "Show captured stdout of successful tests")
      .add_option("Z", "",
                  lines({"Enable nightly-only flags:", "unstable-options = Allow use of experimental features"}),
                  "unstable-options")
      .add_flag("", "report-time", report_time_description())
      .add_flag("", "ensure-time", ensure_time_description())
      .add_flag("", "shuffle", "Run tests in random order")
      .add_option("", "shuffle-seed", "Run tests in random order; seed the random number generator with SEED", "SEED");
}

}  // namespace

// The selection options come first, then the report options, then the hidden synonym, so the shown
// options keep the same order whether or not the hidden one is added.
OptionTable runner_option_table(bool include_hidden) {
  OptionTable table;
  add_selection_options(table);
  add_report_options(table);
  // `help_page` passes false, so `--nocapture` is never rendered. It is only added to tables built
  // with the default of true.
  if (include_hidden) {
    table.add_flag("", "nocapture", "don't capture stdout/stderr of each task, allow printing directly");
  }
  return table;
}

// The rendered option list ends with a line feed, so the "\n\n" after it leaves two blank lines
// before the paragraphs. Those end with a line feed, so the single "\n" leaves one blank line
// before "Test Attributes:".
std::string help_page(std::string_view program_name) {
  const std::string brief = "Usage: " + std::string(program_name) + " [OPTIONS] [FILTERS...]";
  return render_options(runner_option_table(false), brief) + "\n\n" + std::string(kHelpParagraphs) +
         "\n" + test_attributes();
}

}  // namespace runner
