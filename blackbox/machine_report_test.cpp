// machine_report_test.cpp - black-box checks of the JSON stream and the JUnit document against the
// tools that consume them: every JSON line parses with jq on its own, every
// JUnit document passes xmllint, and what they read back is what the tests
// printed, with only invalid or forbidden characters replaced.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "blackbox/process.h"
#include "runner/report/peer_tool.h"

namespace blackbox {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

// The two executables under test; each test starts one of them as a child process through run()
// and reads back its standard output, standard error and exit status.
const std::string kSuite = QEL_SUITE_EXE;
const std::string kReportFixture = QEL_REPORT_FIXTURE_EXE;
// Every run carries this variable; kTimeLimits repeats it so that either Env can be passed on its
// own.
const Env kExperimental = {{"QEL_TEST_EXPERIMENTAL", "1"}};
// The slow fixture test sleeps 300 ms; the others take well under 100 ms.
const Env kTimeLimits = {{"QEL_TEST_EXPERIMENTAL", "1"}, {"QEL_TEST_TIME_INTEGRATION", "100,200"}};
// With kTimeLimits, --ensure-time turns the fixture's slow test into a failure ("time limit
// exceeded", failure type "timeout"), and --show-output puts passing tests' output in the report
// too.
const Args kFixtureRun = {"--show-output", "--ensure-time", "--test-threads", "2"};

// What a reader gets back from the fixture's hostile output: invalid bytes as
// U+FFFD in both formats; in XML also the forbidden control characters.
const std::string kHostileFromJson = std::string("\x1b[31mred\x1b[0m ]]> <?pi?> & \"q\" \\ \t\r\n\nnul") + '\0' +
                                     " bell\x07 bad\xEF\xBF\xBD\xEF\xBF\xBD end\n";
// Differs from kHostileFromJson only where XML 1.0 forbids a character: ESC, NUL and BEL become
// U+FFFD, while tab, CR and LF survive as they were printed.
const std::string kHostileFromXml = "\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m ]]> <?pi?> & \"q\" \\ \t\r\n\nnul\xEF\xBF\xBD"
                                    " bell\xEF\xBF\xBD bad\xEF\xBF\xBD\xEF\xBF\xBD end\n";

// Puts the three options in front of the caller's arguments, e.g. with_format("json", {"--list"})
// gives {"-Zunstable-options", "--format", "json", "--list"}; args is taken by value, so the
// caller's vector is unchanged.
Args with_format(const char* format, Args args) {
  args.insert(args.begin(), {"-Zunstable-options", "--format", format});
  return args;
}

// True when the peer tool cannot be used, so a test that needs it calls GTEST_SKIP instead of
// failing.
bool skip_without(const char* tool) { return !runner::testing_support::peer_available(tool); }

/// What `command` prints with `input` on its standard input.
std::string peer_output(const std::string& command, const std::string& input) {
  // When the tool cannot be run, the placeholder text makes the later EXPECT_EQ fail with the
  // command's name instead of comparing an empty string.
  const auto run = runner::testing_support::run_peer(command, input);
  return run ? run->output : "<could not run " + command + ">";
}

// Each line goes to its own jq process, so a line that only parses when joined with its neighbours
// fails; jq -e exits non-zero when the input does not parse or the result is false, so status 0
// means the line is one JSON object.
void expect_json_lines(const Finished& f, const std::string& what) {
  ASSERT_FALSE(f.out.empty()) << what;
  EXPECT_EQ(f.out.back(), '\n') << what;
  std::istringstream lines(f.out);
  for (std::string line; std::getline(lines, line);) {
    const auto checked = runner::testing_support::run_peer("jq -e 'type == \"object\"'", line);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->status, 0) << what << ": " << line;
  }
}

// Status 101 is what a run with failing tests exits with; every other row expects 0.
TEST(JsonStream, EveryLineOfRunsAndListingsIsOneObject) {
  if (skip_without("jq")) GTEST_SKIP() << "jq is not installed";
  // exe is a reference to kSuite or kReportFixture, which outlive the rows array.
  struct Row {
    const std::string& exe;
    Args args;
    Env env;
    int status;
  } rows[] = {
      {kSuite, {}, kExperimental, 0},
      {kSuite, {"--list"}, kExperimental, 0},
      {kSuite, {"--list", "--ignored"}, kExperimental, 0},
      {kSuite, {"--shuffle-seed", "7", "--report-time"}, kExperimental, 0},
      {kReportFixture, kFixtureRun, kTimeLimits, 101},
      {kReportFixture, {"--list"}, kExperimental, 0},
  };
  for (const Row& row : rows) {
    const Finished f = run(row.exe, with_format("json", row.args), row.env);
    // Builds a label such as "<exe> --list --ignored" so a failing row can be told apart in the
    // messages.
    std::string what = row.exe;
    for (const std::string& arg : row.args) what += " " + arg;
    EXPECT_TRUE(f.exited_with(row.status)) << what << ": " << f.wait_status << f.err;
    expect_json_lines(f, what);
  }
}

/// Output with thread ids and the seconds of "exec_time" members replaced.
std::string normalise_seconds(const std::string& text) {
  // Replaces integer or decimal seconds, e.g. "exec_time": 0.0123 becomes "exec_time": {seconds};
  // the regex is static so it is compiled only once.
  static const std::regex seconds(R"("exec_time": \d+(\.\d+)?)");
  return std::regex_replace(normalise(text), seconds, "\"exec_time\": {seconds}");
}

// The suite's catalogue as a listing shows it: name, line, first and end column.
const struct Listed {
  const char* name;
  int line;
  int start_col;
  int end_col;
} kCatalogue[] = {
    {"generated_compute_exchange_graph_runs_end_to_end", 5, 4, 52},
    {"generated_host_exchange_graph_runs_end_to_end", 14, 4, 49},
    {"generated_multi_epoch_host_exchange_runs_end_to_end", 26, 4, 55},
    {"generated_remote_tile_d2h_runs_end_to_end", 54, 4, 45},
    {"generated_remote_tile_h2d_and_d2h_run_end_to_end", 40, 4, 52},
    {"randomized_exchange_graphs_run_end_to_end", 69, 4, 45},
};
// Every test in the suite is ignored with this reason, so a default run passes none and ignores
// all six.
const std::string kReason = "requires exclusive access to a physical K310";

// A test spans one line, so start_line and end_line are both t.line; ignore is true in a plain
// listing and false when --ignored selects the ignored tests.
std::string discovered_line(const Listed& t, bool ignore) {
  const std::string line = std::to_string(t.line);
  return R"({ "type": "test", "event": "discovered", "name": ")" + std::string(t.name) + R"(", "ignore": )" +
         (ignore ? "true" : "false") + R"(, "ignore_message": ")" + kReason +
         R"(", "source_path": "tests/hardware_e2e.cpp", "start_line": )" + line +
         ", \"start_col\": " + std::to_string(t.start_col) + ", \"end_line\": " + line +
         ", \"end_col\": " + std::to_string(t.end_col) + " }\n";
}

TEST(JsonStream, SuiteRunAndListingsByteForByte) {
  // Expected run output: for each test in catalogue order a "started" then an "ignored" line; the
  // run row passes --test-threads 1 so that order is fixed.
  std::string run_lines = "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 6 }\n";
  std::string listing = "{ \"type\": \"suite\", \"event\": \"discovery\" }\n";
  std::string listing_ignored = listing;
  for (const Listed& t : kCatalogue) {
    run_lines += R"({ "type": "test", "event": "started", "name": ")" + std::string(t.name) + "\" }\n" +
                 R"({ "type": "test", "name": ")" + t.name + R"(", "event": "ignored", "message": ")" + kReason +
                 "\" }\n";
    listing += discovered_line(t, true);
    listing_ignored += discovered_line(t, false);
  }
  run_lines += "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 6, "
               "\"measured\": 0, \"filtered_out\": 0, \"exec_time\": {seconds} }\n";
  // The two listings' closing lines differ only in "ignored": 6 without --ignored and 0 with it.
  listing += "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 6, \"benchmarks\": 0, \"total\": 6, "
             "\"ignored\": 6 }\n";
  listing_ignored += "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 6, \"benchmarks\": 0, "
                     "\"total\": 6, \"ignored\": 0 }\n";
  const struct {
    Args args;
    std::string expected;
  } rows[] = {
      {{"--test-threads", "1"}, run_lines},
      {{"--list"}, listing},
      {{"--list", "--ignored"}, listing_ignored},
  };
  for (const auto& row : rows) {
    const Finished f = run(kSuite, with_format("json", row.args), kExperimental);
    // row.args.front() is enough to tell the three rows apart in a message.
    EXPECT_TRUE(f.exited_with(0)) << row.args.front() << ": " << f.wait_status << f.err;
    EXPECT_EQ(normalise_seconds(f.out), row.expected) << row.args.front();
    EXPECT_EQ(f.err, "") << row.args.front();
  }
}

// The road of one request, with the runner failing, in both formats: the
// failure report is the captured output of the one failing test.
TEST(MachineReports, FailingRunnerByteForByte) {
  const std::string name = "generated_host_exchange_graph_runs_end_to_end";
  const std::string report_lines[] = {
      "",
      "thread '" + name + "' ({tid}) panicked at tests/hardware_e2e.cpp:18:5:",
      "K310 host test runner failed with exit status: 2",
      "note: run with `QEL_BACKTRACE=1` environment variable to display a backtrace",
      "",
  };
  std::string json_output;
  std::string cdata;
  // json_output joins the lines with an escaped line feed, so the empty first and last entries
  // give a leading and a trailing "\n"; the condition only keeps a separator off the front.
  for (const std::string& line : report_lines) {
    json_output += json_output.empty() && line.empty() ? "" : "\\n";
    json_output += line;
    // Each line gets its own CDATA section, and the line feeds between them are written as &#xA;
    // character references outside the sections.
    cdata += cdata.empty() ? "<![CDATA[" : "]]>&#xA;<![CDATA[";
    cdata += line;
  }
  cdata += "]]>";
  const struct {
    const char* format;
    std::string expected;
  } rows[] = {
      {"json",
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }\n"
       "{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"failed\", \"stdout\": \"" + json_output +
           "\" }\n"
           "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, \"ignored\": 0, "
           "\"measured\": 0, \"filtered_out\": 5, \"exec_time\": {seconds} }\n"},
      {"junit",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
       "errors=\"0\" failures=\"1\" tests=\"1\" skipped=\"0\" ><testcase classname=\"integration\" name=\"" + name +
           "\" time=\"0\"><failure type=\"assert\"/><system-out>" + cdata +
           "</system-out></testcase><system-out/><system-err/></testsuite></testsuites>\n"},
  };
  for (const auto& row : rows) {
    // --ignored is needed because the named test is ignored; naming it runs only that one, hence
    // "filtered_out": 5, and QEL_STANDIN_EXIT=2 makes the runner report exit status 2.
    const Finished f = run(kSuite, with_format(row.format, {"--ignored", "--test-threads", "1", name}),
                           {{"QEL_TEST_EXPERIMENTAL", "1"}, {"QEL_STANDIN_EXIT", "2"}});
    EXPECT_TRUE(f.exited_with(101)) << row.format << ": " << f.wait_status << f.err;
    EXPECT_EQ(normalise_seconds(f.out), row.expected) << row.format;
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their allocators copy on growth and keep freed memory
#else
constexpr bool kSanitized = false;
#endif

// Runs the same failing fixture test twice, the second time with 40 MiB of extra output, and
// compares the peak resident sizes of the two runs.
TEST(MachineReports, LargeCaptureCostsItsSize) {
  if (kSanitized) GTEST_SKIP() << "peak memory is the sanitizer's";
  constexpr long kExtraMib = 40;  // past a doubling of a growing string (32 MiB)
  for (const char* format : {"json", "junit"}) {
    const Args args = with_format(format, {"--exact", "fails_with_hostile_output"});
    const Finished small = run(kReportFixture, args, kExperimental);
    Env large_env = kExperimental;
    large_env.emplace_back("REPORT_FIXTURE_EXTRA_MIB", std::to_string(kExtraMib));
    const Finished large = run(kReportFixture, args, large_env);
    EXPECT_TRUE(large.exited_with(101)) << format << ": " << large.err;
    // 40 << 20 is 41,943,040 bytes; the report must hold at least the extra output.
    EXPECT_GT(large.out.size(), std::size_t{kExtraMib} << 20) << format;
    // The captured bytes once, and a few MiB of room: no second copy while
    // the capture grows, nor while it is reported.
    EXPECT_LT(large.max_rss_kib, small.max_rss_kib + (kExtraMib + 12) * 1024)
        << format << ": " << small.max_rss_kib << " KiB without the extra output";
  }
}

// jq -j prints raw strings with no separator or trailing newline, so each expected value is
// exactly the text the fixture printed.
TEST(JsonStream, FixtureValuesReadBack) {
  if (skip_without("jq")) GTEST_SKIP() << "jq is not installed";
  const Finished f = run(kReportFixture, with_format("json", kFixtureRun), kTimeLimits);
  const std::string stdout_of_failure =
      peer_output("jq -j 'select(.name == \"fails_with_hostile_output\" and .event == \"failed\") | .stdout'", f.out);
  // rfind(..., 0) == 0 checks that the read-back output starts with the expected text, so whatever
  // follows it is not compared.
  EXPECT_EQ(stdout_of_failure.rfind(kHostileFromJson, 0), 0u) << stdout_of_failure;
  // In jq only null and false are false, so ".passed" selects the suite summary, the suite event
  // that has a passed member, whatever its count; [1,3,1] is one passed, three failed, one
  // ignored.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"jq -j 'select(.event == \"ok\" and (.name | startswith(\"name with\"))) | .name, \"|\", .stdout'",
       "name with \"quotes\" & <markup>|" + kHostileFromJson},
      {"jq -j 'select(.name == \"ignored_with_hostile_reason\" and .event != \"started\") | .event, \"|\", .message'",
       "ignored|reason with \"quotes\" <b>&</b>\n\x1b[1m\xEF\xBF\xBD"},
      {"jq -j 'select(.name == \"passes_too_slowly\" and .event == \"failed\") | .reason'", "time limit exceeded"},
      {"jq -j 'select(.name == \"should_fail_but_passes\" and .event == \"failed\") | .message'",
       "test did not panic as expected at blackbox/report_fixture.cpp:1:1"},
      {"jq -j 'select(.type == \"suite\" and .passed) | [.passed, .failed, .ignored] | tostring'", "[1,3,1]"},
  };
  for (const auto& [command, expected] : reads) EXPECT_EQ(peer_output(command, f.out), expected) << command;
}

TEST(JunitDocument, DefaultRunOfTheSuite) {
  // Ignored tests get no testcase element, so the document holds only the counts, with
  // skipped="6".
  const Finished f = run(kSuite, with_format("junit", {}), kExperimental);
  EXPECT_TRUE(f.exited_with(0)) << f.wait_status << f.err;
  EXPECT_EQ(f.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" "
            "id=\"0\" errors=\"0\" failures=\"0\" tests=\"6\" skipped=\"6\" ><system-out/><system-err/>"
            "</testsuite></testsuites>\n");
  // The byte-for-byte check above does not need xmllint; only the well-formedness check is skipped
  // without it.
  if (skip_without("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(runner::testing_support::run_peer("xmllint --noout -", f.out)->status, 0);
}

TEST(JunitDocument, HostileFixtureRunIsWellFormedAndReadsBack) {
  if (skip_without("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const Finished f = run(kReportFixture, with_format("junit", kFixtureRun), kTimeLimits);
  EXPECT_TRUE(f.exited_with(101)) << f.wait_status << f.err;
  // The only line feed is the last byte, so the document is a single line.
  EXPECT_EQ(f.out.find('\n'), f.out.size() - 1) << "the document is one line";
  const auto lint = runner::testing_support::run_peer("xmllint --noout -", f.out);
  ASSERT_TRUE(lint.has_value());
  // ASSERT stops the test here, because the XPath reads below mean nothing for a document that is
  // not well formed.
  ASSERT_EQ(lint->status, 0) << f.out;

  const std::string failure_output =
      peer_output("xmllint --xpath 'string(//testcase[@name=\"fails_with_hostile_output\"]/system-out)' -", f.out);
  EXPECT_EQ(failure_output.rfind(kHostileFromXml, 0), 0u) << failure_output;
  // xmllint ends what it prints with a line feed.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"xmllint --xpath 'count(//testcase)' -", "4\n"},
      {"xmllint --xpath 'string(//testsuite/@failures)' -", "3\n"},
      {"xmllint --xpath 'string(//testcase[starts-with(@name, \"name with\")]/@name)' -",
       "name with \"quotes\" & <markup>\n"},
      {"xmllint --xpath 'string(//testcase[starts-with(@name, \"name with\")]/system-out)' -",
       kHostileFromXml + "\n"},
      {"xmllint --xpath 'string(//testcase[@name=\"passes_too_slowly\"]/failure/@type)' -", "timeout\n"},
      {"xmllint --xpath 'count(//testcase[@name=\"passes_too_slowly\"]/system-out)' -", "0\n"},
      {"xmllint --xpath 'string(//testcase[@name=\"should_fail_but_passes\"]/failure/@message)' -",
       "test did not panic as expected at blackbox/report_fixture.cpp:1:1\n"},
  };
  for (const auto& [command, expected] : reads) EXPECT_EQ(peer_output(command, f.out), expected) << command;
}

}  // namespace
}  // namespace blackbox
