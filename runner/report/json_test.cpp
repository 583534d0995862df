// json_test.cpp - tests of the JSON lines report: escaping, every event, write errors, a check by jq.
#include "runner/report/json.h"

#include <functional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "runner/report/peer_tool.h"
#include "runner/runtime/utf8.h"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr const char* kReason = "requires exclusive access to a physical K310";

TestDescriptor integration_test(std::string name, bool ignore = false) {
  TestDescriptor desc;
  desc.name = std::move(name);
  desc.ignore = ignore;
  if (ignore) desc.ignore_message = kReason;
  desc.source_file = "tests/hardware_e2e.cpp";
  desc.kind = TestKind::Integration;
  return desc;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(JsonString, EscapesAsTheTableSays) {
  struct Case {
    std::string text;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {"plain_name", R"("plain_name")", "nothing to escape"},
      {"say \"hi\"", R"("say \"hi\"")", "double quote"},
      {"a\\b", R"("a\\b")", "backslash"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")", "the five short escapes"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")", "other controls, lower-case hex"},
      {"\x7f", R"("\u007f")", "DEL"},
      {"\x0b", R"("\u000b")", "vertical tab has no short form"},
      {"/ < > & '", R"("/ < > & '")", "no other ASCII is escaped"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x9C\x93 \xF0\x9F\x98\x80", "\"gr\xC3\xBC\xC3\x9F \xE2\x9C\x93 \xF0\x9F\x98\x80\"",
       "non-ASCII stays as UTF-8"},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\"", "invalid UTF-8 becomes U+FFFD"},
  };
  for (const Case& c : cases) {
    std::string line;
    append_json_string(line, c.text);
    EXPECT_EQ(line, c.expected) << c.why;
  }
}

TEST(JsonReport, ListingLines) {
  StringSink sink;
  JsonReportFormatter json(sink);
  TestDescriptor listed = integration_test("generated_host_exchange_graph_runs_end_to_end", true);
  listed.start_line = listed.end_line = 14;
  listed.start_col = 4;
  listed.end_col = 49;
  TestDescriptor selected = listed;  // as under --ignored: the flag is cleared, the message stays
  selected.ignore = false;
  TestDescriptor bare = integration_test("no_message");

  ASSERT_TRUE(json.on_discovery_start().ok());
  ASSERT_TRUE(json.on_test_discovered(listed, "test").ok());
  ASSERT_TRUE(json.on_test_discovered(selected, "test").ok());
  ASSERT_TRUE(json.on_test_discovered(bare, "benchmark").ok());
  ASSERT_TRUE(json.on_discovery_finish({5, 1, 2}).ok());

  const std::vector<std::string> expected = {
      R"({ "type": "suite", "event": "discovery" })",
      R"({ "type": "test", "event": "discovered", "name": "generated_host_exchange_graph_runs_end_to_end", )"
      R"("ignore": true, "ignore_message": "requires exclusive access to a physical K310", )"
      R"("source_path": "tests/hardware_e2e.cpp", "start_line": 14, "start_col": 4, "end_line": 14, "end_col": 49 })",
      R"({ "type": "test", "event": "discovered", "name": "generated_host_exchange_graph_runs_end_to_end", )"
      R"("ignore": false, "ignore_message": "requires exclusive access to a physical K310", )"
      R"("source_path": "tests/hardware_e2e.cpp", "start_line": 14, "start_col": 4, "end_line": 14, "end_col": 49 })",
      R"({ "type": "benchmark", "event": "discovered", "name": "no_message", "ignore": false, "ignore_message": "", )"
      R"("source_path": "tests/hardware_e2e.cpp", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 })",
      R"({ "type": "suite", "event": "completed", "tests": 5, "benchmarks": 1, "total": 6, "ignored": 2 })",
  };
  EXPECT_EQ(lines_of(sink.str()), expected);
  EXPECT_EQ(sink.write_count(), expected.size()) << "one write per line";
  EXPECT_EQ(sink.flush_count(), expected.size()) << "a flush after every line";
}

TEST(JsonReport, RunEventLines) {
  StringSink sink;
  JsonReportFormatter json(sink);
  const TestDescriptor desc = integration_test("t");
  ASSERT_TRUE(json.on_run_start(3, std::nullopt).ok());
  ASSERT_TRUE(json.on_run_start(3, 18446744073709551615u).ok());
  ASSERT_TRUE(json.on_test_start(desc).ok());
  ASSERT_TRUE(json.on_test_timeout(desc).ok());
  EXPECT_EQ(lines_of(sink.str()), (std::vector<std::string>{
                                      R"({ "type": "suite", "event": "started", "test_count": 3 })",
                                      R"({ "type": "suite", "event": "started", "test_count": 3, "shuffle_seed": 18446744073709551615 })",
                                      R"({ "type": "test", "event": "started", "name": "t" })",
                                      R"({ "type": "test", "event": "timeout", "name": "t" })",
                                  }));
}

TEST(JsonReport, ResultLinePerOutcome) {
  struct Case {
    TestOutcome outcome;
    std::optional<nanoseconds> time;
    std::string output;
    bool show_output;
    bool with_message;  // the descriptor has an ignore message
    std::string expected;
    const char* why;
  };
  const BenchSamples bench{1500.0, 20.25, 0, 0};
  const Case cases[] = {
      {TestOutcome::ok(), {}, "", false, false, R"({ "type": "test", "name": "t", "event": "ok" })", "plain pass"},
      {TestOutcome::ok(), {}, "out", false, false, R"({ "type": "test", "name": "t", "event": "ok" })",
       "a pass hides its output without --show-output"},
      {TestOutcome::ok(), {}, "out", true, false, R"({ "type": "test", "name": "t", "event": "ok", "stdout": "out" })",
       "with --show-output it is shown"},
      {TestOutcome::ok(), milliseconds(2000), "", false, false,
       R"({ "type": "test", "name": "t", "event": "ok", "exec_time": 2 })", "whole seconds"},
      {TestOutcome::failed(), {}, "", false, false, R"({ "type": "test", "name": "t", "event": "failed" })",
       "a failure without output has no stdout"},
      {TestOutcome::failed(), nanoseconds(1'500'000), "line\n", false, false,
       R"({ "type": "test", "name": "t", "event": "failed", "exec_time": 0.0015, "stdout": "line\n" })",
       "time before output"},
      {TestOutcome::failed_with_message("why \"so\""), {}, "x", false, false,
       R"({ "type": "test", "name": "t", "event": "failed", "stdout": "x", "message": "why \"so\"" })",
       "message after output"},
      {TestOutcome::time_limit_exceeded(), milliseconds(500), "x", false, false,
       R"({ "type": "test", "name": "t", "event": "failed", "exec_time": 0.5, "stdout": "x", "reason": "time limit exceeded" })",
       "over the time limit"},
      {TestOutcome::ignored(), {}, "", false, true,
       R"({ "type": "test", "name": "t", "event": "ignored", "message": "requires exclusive access to a physical K310" })",
       "ignored with a reason"},
      {TestOutcome::ignored(), {}, "", false, false, R"({ "type": "test", "name": "t", "event": "ignored" })",
       "ignored without a reason"},
      {TestOutcome::bench_result(bench), milliseconds(1), "x", true, false,
       R"({ "type": "bench", "name": "t", "median": 1500, "deviation": 20.25 })", "benchmark without throughput"},
      {TestOutcome::bench_result({1500.0, 0.5, 0, 42}), {}, "", false, false,
       R"({ "type": "bench", "name": "t", "median": 1500, "deviation": 0.5, "mib_per_second": 42 })",
       "benchmark with throughput"},
  };
  for (const Case& c : cases) {
    StringSink sink;
    JsonReportFormatter json(sink);
    TestDescriptor desc = integration_test("t");
    if (c.with_message) desc.ignore_message = kReason;
    RunState state;
    state.display_output = c.show_output;
    ASSERT_TRUE(json.on_test_result(desc, c.outcome, c.time, c.output, state).ok()) << c.why;
    EXPECT_EQ(sink.str(), c.expected + "\n") << c.why;
    EXPECT_EQ(sink.write_count(), 1u) << c.why;
  }
}

TEST(JsonReport, SuiteResultLineAndVerdict) {
  RunState state;
  state.passed = 3;
  state.ignored = 1;
  state.measured = 2;
  state.filtered_out = 4;
  {
    StringSink sink;
    JsonReportFormatter json(sink);
    const IoResult<bool> verdict = json.on_run_finish(state);
    ASSERT_TRUE(verdict.ok());
    EXPECT_TRUE(verdict.value());
    EXPECT_EQ(sink.str(),
              R"({ "type": "suite", "event": "ok", "passed": 3, "failed": 0, "ignored": 1, "measured": 2, "filtered_out": 4 })"
              "\n");
  }
  state.failed = 1;
  state.exec_time = milliseconds(1500);
  StringSink sink;
  JsonReportFormatter json(sink);
  const IoResult<bool> verdict = json.on_run_finish(state);
  ASSERT_TRUE(verdict.ok());
  EXPECT_FALSE(verdict.value());
  EXPECT_EQ(sink.str(),
            R"({ "type": "suite", "event": "failed", "passed": 3, "failed": 1, "ignored": 1, "measured": 2, "filtered_out": 4, "exec_time": 1.5 })"
            "\n");
}

// A run reported the way the driver does: start, then per test a start and a
// result line, then the suite line; the state counts each result after it.
struct ScriptedRun {
  StringSink sink;
  JsonReportFormatter json{sink};
  RunState state;

  void result(const TestDescriptor& desc, const TestOutcome& outcome, std::string_view output) {
    ASSERT_TRUE(json.on_test_start(desc).ok());
    ASSERT_TRUE(json.on_test_result(desc, outcome, std::nullopt, output, state).ok());
    state.record({0, desc, outcome, std::nullopt, CapturedBytes(output)});
  }
};

TEST(JsonReport, DefaultRunOfTheSuite) {
  const char* names[] = {
      "generated_compute_exchange_graph_runs_end_to_end", "generated_host_exchange_graph_runs_end_to_end",
      "generated_multi_epoch_host_exchange_runs_end_to_end", "generated_remote_tile_d2h_runs_end_to_end",
      "generated_remote_tile_h2d_and_d2h_run_end_to_end", "randomized_exchange_graphs_run_end_to_end"};
  ScriptedRun run;
  ASSERT_TRUE(run.json.on_run_start(6, std::nullopt).ok());
  std::vector<std::string> expected = {R"({ "type": "suite", "event": "started", "test_count": 6 })"};
  for (const char* name : names) {
    run.result(integration_test(name, true), TestOutcome::ignored(), "");
    expected.push_back(std::string(R"({ "type": "test", "event": "started", "name": ")") + name + "\" }");
    expected.push_back(std::string(R"({ "type": "test", "name": ")") + name +
                       R"(", "event": "ignored", "message": "requires exclusive access to a physical K310" })");
  }
  run.state.total = 6;
  run.state.exec_time = nanoseconds(1'234'567);
  const IoResult<bool> verdict = run.json.on_run_finish(run.state);
  ASSERT_TRUE(verdict.ok());
  EXPECT_TRUE(verdict.value());
  expected.push_back(
      R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 6, "measured": 0, "filtered_out": 0, "exec_time": 0.001234567 })");
  EXPECT_EQ(lines_of(run.sink.str()), expected);
}

TEST(JsonReport, IgnoredThenFailingExample) {
  const std::string output = "\nthread 'second' (7) panicked at tests/hardware_e2e.cpp:18:5:\nboom\n";
  ScriptedRun run;
  ASSERT_TRUE(run.json.on_run_start(2, std::nullopt).ok());
  run.result(integration_test("first", true), TestOutcome::ignored(), "");
  run.result(integration_test("second"), TestOutcome::failed(), output);
  run.state.total = 2;
  run.state.exec_time = milliseconds(2000);
  const IoResult<bool> verdict = run.json.on_run_finish(run.state);
  ASSERT_TRUE(verdict.ok());
  EXPECT_FALSE(verdict.value());
  EXPECT_EQ(lines_of(run.sink.str()),
            (std::vector<std::string>{
                R"({ "type": "suite", "event": "started", "test_count": 2 })",
                R"({ "type": "test", "event": "started", "name": "first" })",
                R"({ "type": "test", "name": "first", "event": "ignored", "message": "requires exclusive access to a physical K310" })",
                R"({ "type": "test", "event": "started", "name": "second" })",
                R"({ "type": "test", "name": "second", "event": "failed", "stdout": "\nthread 'second' (7) panicked at tests/hardware_e2e.cpp:18:5:\nboom\n" })",
                R"({ "type": "suite", "event": "failed", "passed": 0, "failed": 1, "ignored": 1, "measured": 0, "filtered_out": 0, "exec_time": 2 })",
            }));
}

TEST(JsonReport, WriteErrorIsReturned) {
  StringSink sink;
  sink.fail_after(0);
  JsonReportFormatter json(sink);
  const IoStatus started = json.on_run_start(1, std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind(), ErrorKind::BrokenPipe);
  const IoResult<bool> finished = json.on_run_finish(RunState{});
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().kind(), ErrorKind::BrokenPipe);
}

TEST(JsonReport, HostileValuesParseWithJqAndReadBack) {
  if (!testing_support::peer_available("jq")) GTEST_SKIP() << "jq is not installed";
  const std::string hostile = std::string("q\"b\\s/t\tn\ne\x1b[31m\x7f nul") + '\0' + " \xC3\xA9 \xFF\xFE]]>";
  const std::string decoded = utf8_lossy(hostile);
  StringSink sink;
  JsonReportFormatter json(sink);
  TestDescriptor desc = integration_test(hostile);
  desc.ignore_message = hostile;
  RunState state;
  state.exec_time = nanoseconds(1);
  ASSERT_TRUE(json.on_discovery_start().ok());
  ASSERT_TRUE(json.on_test_discovered(desc, "test").ok());
  ASSERT_TRUE(json.on_discovery_finish({1, 0, 1}).ok());
  ASSERT_TRUE(json.on_run_start(1, 42).ok());
  ASSERT_TRUE(json.on_test_start(desc).ok());
  ASSERT_TRUE(json.on_test_timeout(desc).ok());
  ASSERT_TRUE(json.on_test_result(desc, TestOutcome::failed_with_message(hostile), nanoseconds(1), hostile, state).ok());
  ASSERT_TRUE(json.on_test_result(desc, TestOutcome::ignored(), std::nullopt, "", state).ok());
  ASSERT_TRUE(json.on_run_finish(state).ok());

  // Every line on its own is one JSON object.
  for (const std::string& line : lines_of(sink.str())) {
    const auto checked = testing_support::run_peer("jq -e 'type == \"object\"'", line);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->status, 0) << line;
  }
  // Text values read back as the (UTF-8 repaired) text.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"jq -j 'select(.event == \"failed\") | .stdout'", decoded},
      {"jq -j 'select(.event == \"failed\") | .message'", decoded},
      {"jq -j 'select(.event == \"discovered\") | .ignore_message'", decoded},
      {"jq -j 'select(.event == \"timeout\") | .name'", decoded},
      {"jq -j 'select(.event == \"failed\") | .exec_time | tostring'", "1e-09"},
  };
  for (const auto& [command, expected] : reads) {
    const auto read = testing_support::run_peer(command, sink.str());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->status, 0) << command;
    EXPECT_EQ(read->output, expected) << command;
  }
}

// The report file's stream keeps the first quarter of the limit and the
// last three quarters of each log, whole characters only, in one string.
TEST(JsonReport, AReportFilesLogWithinItsLimit) {
  if (!testing_support::peer_available("jq")) GTEST_SKIP() << "jq is not installed";
  const std::string log = "a\xC3\xA9\"" + std::string(29, 'm') + "\xE2\x82\xAC" + "abcd";
  for (const std::size_t limit : {std::size_t{0}, std::size_t{40}, std::size_t{8}}) {
    StringSink sink;
    JsonReportFormatter json(sink, true, limit);
    const TestDescriptor desc = integration_test("chatty");
    ASSERT_TRUE(json.on_test_start(desc).ok());
    ASSERT_TRUE(json.on_test_retried(desc, TestOutcome::failed("x"), std::nullopt, log, RunState{}).ok());
    ASSERT_TRUE(json.on_test_result(desc, TestOutcome::failed("x"), std::nullopt, log, RunState{}).ok());
    const auto read = testing_support::run_peer("jq -j 'select(.stdout) | .stdout, \"|\"'", sink.str());
    ASSERT_TRUE(read.has_value());
    // 8: the first 2 bytes and the last 6, each cut moved out of the
    // character it would split.
    const std::string kept = limit != 8 ? log
                                        : "a\n[... 35 bytes of the log left out of this report "
                                          "(QEL_TEST_REPORT_LOG_LIMIT) ...]\nabcd";
    EXPECT_EQ(read->output, kept + "|" + kept + "|") << "limit " << limit;
  }
}

}  // namespace
}  // namespace runner
