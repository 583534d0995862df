// json_test.cpp - tests of the JSON lines report: escaping, every event, write errors, a check by jq.
#include "runner/report/json.h"

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/report/peer_tool.h"
#include "runner/report/tries_test_support.h"
#include "runner/runtime/utf8.h"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing_support::flaky_pass;
using testing_support::flaky_pass_counted_failed;
using testing_support::on_try;

// The ignore message that integration_test gives every ignored test; several expected lines below
// spell it out in full, so they must change together with it.
constexpr const char* kReason = "requires exclusive access to a physical K310";

// Builds an integration test in one fixed source file; only an ignored test gets kReason, so a
// test built with ignore false carries an empty message, which listing prints as "ignore_message":
// "". Lines and columns keep their defaults, printed as 0.
TestDescriptor integration_test(std::string name, bool ignore = false) {
  TestDescriptor desc;
  desc.name = std::move(name);
  desc.ignore = ignore;
  if (ignore) desc.ignore_message = kReason;
  desc.source_file = "tests/hardware_e2e.cpp";
  desc.kind = TestKind::Integration;
  return desc;
}

// Splits the sink's text at line feeds; getline drops each '\n' and makes no empty element after
// the final one, so N written lines give exactly N elements.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each case pairs an input with the exact quoted output, and its note is printed on a mismatch.
TEST(JsonString, EscapesAsTheTableSays) {
  struct Case {
    std::string text;
    std::string expected;
    const char* why;
  };
  // The first control-character case is built with an explicit length of 4 because a plain literal
  // would end at its NUL; in the last case the lone 0xFF becomes the three bytes EF BF BD, the
  // UTF-8 form of U+FFFD.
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
  // A fresh string per case, so the expected text holds only the quotes and the escaped content.
  for (const Case& c : cases) {
    std::string line;
    append_json_string(line, c.text);
    EXPECT_EQ(line, c.expected) << c.why;
  }
}

// Listing prints ignore_message whatever the ignore flag says, and the kind argument, not the
// descriptor, becomes the "type" member ("benchmark" for the third test).
TEST(JsonReport, ListingLines) {
  StringSink sink;
  JsonReportFormatter json(sink);
  TestDescriptor listed = integration_test("generated_host_exchange_graph_runs_end_to_end", true);
  // One value feeds both line members, so a single-line test shows the same start_line and
  // end_line.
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
  // Totals {5, 1, 2} come out as tests 5, benchmarks 1 and ignored 2, with total derived as 5 + 1
  // = 6.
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
  // Matching write and flush counts to the line count shows that each line is a single write
  // followed by a single flush.
  EXPECT_EQ(sink.write_count(), expected.size()) << "one write per line";
  EXPECT_EQ(sink.flush_count(), expected.size()) << "a flush after every line";
}

// Without a seed the started line has no shuffle_seed member; with the largest 64-bit value the
// seed is printed as its exact decimal, all twenty digits.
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

// The member order checked here is type, name, event, then exec_time, stdout and message or
// reason. Durations print as seconds: 2000 ms gives 2, 1.5 ms gives 0.0015 and 500 ms gives 0.5.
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
  // The fourth field is what prints as mib_per_second; at 0 the member is left out, as the first
  // benchmark case shows, while 42 in the second case prints.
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
  // A fresh sink and formatter per case make each result the only line, so one write_count of 1
  // shows it went out in one write.
  for (const Case& c : cases) {
    StringSink sink;
    JsonReportFormatter json(sink);
    TestDescriptor desc = integration_test("t");
    // Only the descriptor's message is set here, not its ignore flag; an ignored outcome prints
    // whatever message the descriptor carries.
    if (c.with_message) desc.ignore_message = kReason;
    RunState state;
    state.display_output = c.show_output;
    ASSERT_TRUE(json.on_test_result(desc, c.outcome, c.time, c.output, state).ok()) << c.why;
    EXPECT_EQ(sink.str(), c.expected + "\n") << c.why;
    EXPECT_EQ(sink.write_count(), 1u) << c.why;
  }
}

// The verdict is true while failed is 0. With exec_time left at its default, the suite line has no
// exec_time member.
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
  // The same state is reused with one failure and 1500 ms added, turning the event to "failed",
  // the verdict to false and adding "exec_time": 1.5.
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

// A failed try that runs again: its number, and the members of a result of
// its outcome, failure text included.
TEST(JsonReport, RetriedLinePerFailure) {
  // on_try's second argument prints as "try" and its third as "card". A retried line shows the
  // failure text from TestOutcome::failed as "message", while a failed result line leaves that
  // text out.
  struct Case {
    TestOutcome outcome;
    std::optional<nanoseconds> time;
    std::string output;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {on_try(TestOutcome::failed(), 1), {}, "", R"({ "type": "test", "name": "t", "event": "retried", "try": 1 })",
       "a bare failure"},
      {on_try(TestOutcome::failed(), 1, "0"), milliseconds(500), "out\n",
       R"({ "type": "test", "name": "t", "event": "retried", "try": 1, "exec_time": 0.5, "card": "0", "stdout": "out\n" })",
       "time, card and output in that order"},
      {on_try(TestOutcome::failed("runner failed\nwith status 2"), 2, "k1"), {}, "x",
       R"({ "type": "test", "name": "t", "event": "retried", "try": 2, "card": "k1", "stdout": "x", "message": "runner failed\nwith status 2" })",
       "the failure text, which a failed result leaves out"},
      {on_try(TestOutcome::failed_with_message("test did not panic as expected"), 3), {}, "",
       R"({ "type": "test", "name": "t", "event": "retried", "try": 3, "message": "test did not panic as expected" })",
       "a message"},
      {on_try(TestOutcome::time_limit_exceeded(), 1), milliseconds(1500), "",
       R"({ "type": "test", "name": "t", "event": "retried", "try": 1, "exec_time": 1.5, "reason": "time limit exceeded" })",
       "over the time limit"},
  };
  // A default RunState leaves display_output unset, yet output still shows, because a retried line
  // reports a failure.
  for (const Case& c : cases) {
    StringSink sink;
    JsonReportFormatter json(sink);
    ASSERT_TRUE(json.on_test_retried(integration_test("t"), c.outcome, c.time, c.output, RunState()).ok()) << c.why;
    EXPECT_EQ(sink.str(), c.expected + "\n") << c.why;
    EXPECT_EQ(sink.write_count(), 1u) << c.why;
  }
}

// The result after tries: the tries it took (more than one) and whether it
// was flaky, after every other member.
TEST(JsonReport, ResultLineAfterTries) {
  // With retries on, a pass on try 1 adds only its card; tries and flaky follow every other
  // member, and a flaky pass hides its output like any pass.
  struct Case {
    TestOutcome outcome;
    std::string output;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {on_try(TestOutcome::ok(), 1, "0"), "", R"({ "type": "test", "name": "t", "event": "ok", "card": "0" })",
       "passed at once: as without retries"},
      {flaky_pass(3, "2"), "quiet\n",
       R"({ "type": "test", "name": "t", "event": "ok", "card": "2", "tries": 3, "flaky": true })",
       "a flaky pass, its output hidden as any pass's"},
      {on_try(TestOutcome::failed("runner failed"), 3), "x",
       R"({ "type": "test", "name": "t", "event": "failed", "stdout": "x", "tries": 3 })", "failed every try"},
      {on_try(TestOutcome::time_limit_exceeded(), 2), "",
       R"({ "type": "test", "name": "t", "event": "failed", "reason": "time limit exceeded", "tries": 2 })",
       "over the limit every try"},
      {flaky_pass_counted_failed(2), "x",
       R"({ "type": "test", "name": "t", "event": "failed", "stdout": "x", "message": "flaky: passed on try 2 after failing, which QEL_TEST_FLAKY=fail counts as a failure", "tries": 2, "flaky": true })",
       "QEL_TEST_FLAKY=fail"},
  };
  for (const Case& c : cases) {
    StringSink sink;
    JsonReportFormatter json(sink);
    RunState state;
    // Only retries is set; display_output stays off, so the flaky pass's "quiet\n" must not
    // appear.
    state.retries = true;
    ASSERT_TRUE(json.on_test_result(integration_test("t"), c.outcome, std::nullopt, c.output, state).ok()) << c.why;
    EXPECT_EQ(sink.str(), c.expected + "\n") << c.why;
  }
}

// The same one-entry flaky list gives "flaky": 1 after exec_time only when retries is on; with
// retries off the member is absent although the list is unchanged.
TEST(JsonReport, SuiteLineCountsFlakyTestsWithRetriesOn) {
  RunState state;
  state.passed = 2;
  state.exec_time = milliseconds(1500);
  state.flaky_tests = {{"a", 2, {}, std::nullopt}};
  for (const bool retries : {false, true}) {
    state.retries = retries;
    StringSink sink;
    JsonReportFormatter json(sink);
    ASSERT_TRUE(json.on_run_finish(state).ok());
    EXPECT_EQ(sink.str(),
              std::string(R"({ "type": "suite", "event": "ok", "passed": 2, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": 1.5)") +
                  (retries ? R"(, "flaky": 1 })" : " }") + "\n")
        << retries;
  }
}

// A run reported the way the driver does: start, then per test a start and a
// result line, then the suite line; the state counts each result after it.
struct ScriptedRun {
  StringSink sink;
  // The formatter keeps a reference to sink, which works because members are built in declaration
  // order and sink is declared first.
  JsonReportFormatter json{sink};
  RunState state;

  void result(const TestDescriptor& desc, const TestOutcome& outcome, std::string_view output) {
    ASSERT_TRUE(json.on_test_start(desc).ok());
    ASSERT_TRUE(json.on_test_result(desc, outcome, std::nullopt, output, state).ok());
    // Recording with no time and the captured output is the only thing that raises the state's
    // counts; in the runs below, "ignored": 6 and "failed": 1 come from these records alone.
    state.record({0, desc, outcome, std::nullopt, CapturedBytes(output)});
  }
};

// A run with retries, read back by jq: the members of each line in their
// order, and the suite's flaky count; a report file that times every
// result times each try from the end of the last.
TEST(JsonReport, RetriedRunReadBackByJq) {
  // The test is skipped rather than failed on a machine without jq.
  if (!testing_support::peer_available("jq")) GTEST_SKIP() << "jq is not installed";
  // With timed true the formatter times every result, so each try and result line gains exec_time
  // although every call here passes no time of its own.
  for (const bool timed : {false, true}) {
    StringSink sink;
    JsonReportFormatter json(sink, timed);
    RunState state;
    state.retries = true;
    const TestDescriptor flaky = integration_test("flaky");
    const TestDescriptor broken = integration_test("broken");
    ASSERT_TRUE(json.on_run_start(2, std::nullopt).ok());
    ASSERT_TRUE(json.on_test_start(flaky).ok());
    ASSERT_TRUE(json.on_test_start(broken).ok());
    // Both tests start before either is retried, so their tries interleave in the stream as they
    // would in a parallel run.
    ASSERT_TRUE(json.on_test_retried(flaky, on_try(TestOutcome::failed("no reply"), 1, "0"), std::nullopt, "f1\n",
                                     state)
                    .ok());
    ASSERT_TRUE(
        json.on_test_retried(broken, on_try(TestOutcome::failed(), 1, "1"), std::nullopt, "b1\n", state).ok());
    ASSERT_TRUE(json.on_test_result(flaky, flaky_pass(2, "1"), std::nullopt, "", state).ok());
    ASSERT_TRUE(json.on_test_result(broken, on_try(TestOutcome::failed(), 2, "0"), std::nullopt, "b2\n", state).ok());
    // Suite counts and the flaky list are set by hand because this test never records its results
    // into the state.
    state.passed = state.failed = 1;
    state.flaky_tests = {{"flaky", 2, {"0"}, "1"}};
    ASSERT_TRUE(json.on_run_finish(state).ok());

    const std::string time = timed ? "\"exec_time\"," : "";
    // keys_unsorted lists members in the order they were written, so this checks order as well as
    // presence. The two started lines never carry exec_time, and only the first retried line has a
    // message, since only that try failed with text.
    const auto read = testing_support::run_peer("jq -c 'select(.type == \"test\") | keys_unsorted'", sink.str());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->status, 0);
    EXPECT_EQ(read->output,
              "[\"type\",\"event\",\"name\"]\n[\"type\",\"event\",\"name\"]\n"
              "[\"type\",\"name\",\"event\",\"try\"," + time + "\"card\",\"stdout\",\"message\"]\n"
              "[\"type\",\"name\",\"event\",\"try\"," + time + "\"card\",\"stdout\"]\n"
              "[\"type\",\"name\",\"event\"," + time + "\"card\",\"tries\",\"flaky\"]\n"
              "[\"type\",\"name\",\"event\"," + time + "\"card\",\"stdout\",\"tries\"]\n")
        << timed;
    // -j joins the outputs without separators; the suite line is the only one with "passed", and
    // its flaky count must read back as 1.
    const auto values = testing_support::run_peer(
        "jq -j 'if has(\"passed\") then \"flaky \\(.flaky)\\n\" elif .event == \"retried\" then "
        "\"\\(.name) try \\(.try) on \\(.card)\\n\" else empty end'",
        sink.str());
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->output, "flaky try 1 on 0\nbroken try 1 on 1\nflaky 1\n") << timed;
  }
}

// All six tests are ignored, so the verdict is true with nothing passed. 1,234,567 ns prints as
// 0.001234567, with all nine decimal digits kept.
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
  // total is set, but no suite line shown here prints it.
  run.state.total = 6;
  run.state.exec_time = nanoseconds(1'234'567);
  const IoResult<bool> verdict = run.json.on_run_finish(run.state);
  ASSERT_TRUE(verdict.ok());
  EXPECT_TRUE(verdict.value());
  expected.push_back(
      R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 6, "measured": 0, "filtered_out": 0, "exec_time": 0.001234567 })");
  EXPECT_EQ(lines_of(run.sink.str()), expected);
}

// A failed result shows its output without display_output, and the leading and inner line feeds
// are escaped as \n, so the whole panic text stays on one line; 2000 ms prints as 2.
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

// The sink fails from its first write on; each event passes the sink's error through unchanged,
// and on_run_finish returns that error instead of a verdict.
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

// The values go, in member order, to signal 15, the running names, passed 3, failed 1, ignored 2,
// measured 0 and filtered_out 4, with 12,500 ms printing as "exec_time": 12.5.
InterruptedRun interrupted_run(std::vector<std::string> running) {
  return InterruptedRun{15, std::move(running), 3, 1, 2, 0, 4, milliseconds(12'500)};
}

// The interrupted event is the stream's last line: nothing follows it, not
// even a second one.
TEST(JsonReport, TheInterruptedEventEndsTheStream) {
  // A patience of 0 is enough here, since no line is under way. The result, the suite line and the
  // second interrupted event all still return ok yet write nothing, which leaves three lines.
  StringSink sink;
  JsonReportFormatter json(sink);
  const TestDescriptor running = integration_test("k310_flash");
  ASSERT_TRUE(json.on_run_start(2, std::nullopt).ok());
  ASSERT_TRUE(json.on_test_start(running).ok());
  ASSERT_TRUE(json.write_interrupted(interrupted_run({"k310_flash", "host \"ping\""}), milliseconds(0)).ok());
  ASSERT_TRUE(json.on_test_result(running, TestOutcome::failed(), std::nullopt, "", RunState{}).ok());
  ASSERT_TRUE(json.on_run_finish(RunState{}).ok());
  ASSERT_TRUE(json.write_interrupted(interrupted_run({}), milliseconds(0)).ok());
  const std::vector<std::string> lines = lines_of(sink.str());
  ASSERT_EQ(lines.size(), 3u) << sink.str();
  // The quote inside the second running name is escaped like any other JSON string.
  EXPECT_EQ(lines[2],
            R"({ "type": "suite", "event": "interrupted", "signal": 15, "running": ["k310_flash", "host \"ping\""], )"
            R"("passed": 3, "failed": 1, "ignored": 2, "measured": 0, "filtered_out": 4, "exec_time": 12.5 })");
  // This read-back runs only where jq is installed and checks that the escaped name decodes to its
  // original text.
  if (testing_support::peer_available("jq")) {
    const auto read = testing_support::run_peer("jq -j 'select(.event == \"interrupted\") | .running[1]'", lines[2]);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->output, "host \"ping\"");
  }
  // A formatter that has written nothing can still end its stream; its running list, empty here,
  // prints as [].
  StringSink none;
  ASSERT_TRUE(JsonReportFormatter(none).write_interrupted(interrupted_run({}), milliseconds(0)).ok());
  EXPECT_EQ(none.str(), R"({ "type": "suite", "event": "interrupted", "signal": 15, "running": [], )"
                        R"("passed": 3, "failed": 1, "ignored": 2, "measured": 0, "filtered_out": 4, "exec_time": 12.5 })"
                        "\n");
}

// A sink whose first write waits until it is let go.
struct HeldSink final : ByteSink {
  // The bytes that finally go through, kept for the checks at the end.
  StringSink bytes;
  std::atomic<bool> entered{false}, release{false};
  // entered is set before the spin, so the test knows the first write has begun and is stuck; each
  // write after release goes straight through.
  IoStatus write(std::string_view data) override {
    entered = true;
    while (!release) std::this_thread::yield();
    return bytes.write(data);
  }
  IoStatus flush() override { return {}; }
};

// The signal's thread writes its line between two lines, never inside one
// (here a line of captured output long enough to go out in chunks), and
// gives up when the line under way does not end in time.
TEST(JsonReport, TheInterruptedEventWaitsForTheLineUnderWay) {
  // Three mebibytes of output is above the one-mebibyte threshold, so the result line goes out in
  // chunks and stays under way while the first chunk is held.
  HeldSink sink;
  JsonReportFormatter json(sink);
  const std::string output(3 << 20, 'x');
  std::thread driver([&] {
    ASSERT_TRUE(json.on_test_result(integration_test("chatty"), TestOutcome::failed(), std::nullopt, output,
                                    RunState{}).ok());
  });
  while (!sink.entered) std::this_thread::yield();
  // With 1 ms of patience the wait runs out; the call still returns ok, writes nothing and does
  // not end the stream, since the next call's line still appears.
  EXPECT_TRUE(json.write_interrupted(interrupted_run({}), milliseconds(1)).ok());
  // Sixty seconds of patience lets this call wait until the chatty line has been flushed and then
  // write its own line.
  std::thread interrupter([&] { EXPECT_TRUE(json.write_interrupted(interrupted_run({}), milliseconds(60000)).ok()); });
  // The pause usually lets the interrupter start waiting before the line resumes; if it has not,
  // it simply writes after the finished line, with the same result.
  std::this_thread::sleep_for(milliseconds(20));
  sink.release = true;
  driver.join();
  interrupter.join();
  const std::vector<std::string> lines = lines_of(sink.bytes.str());
  // Exactly two lines: the whole chatty line, then the interrupted event after it, never inside
  // it.
  ASSERT_EQ(lines.size(), 2u);
  // EXPECT_TRUE with == keeps a mismatch report to the first 80 characters instead of printing
  // three mebibytes.
  EXPECT_TRUE(lines[0] == R"({ "type": "test", "name": "chatty", "event": "failed", "stdout": ")" + output + "\" }")
      << lines[0].substr(0, 80);
  // rfind with a start position of 0 can only match at the front, so comparing its result with 0
  // is a prefix check.
  EXPECT_EQ(lines[1].rfind(R"({ "type": "suite", "event": "interrupted", )", 0), 0u) << lines[1];
}

TEST(JsonReport, HostileValuesParseWithJqAndReadBack) {
  if (!testing_support::peer_available("jq")) GTEST_SKIP() << "jq is not installed";
  // The NUL is appended as a char, because the const char* text before it would end at a NUL
  // placed inside the literal.
  const std::string hostile = std::string("q\"b\\s/t\tn\ne\x1b[31m\x7f nul") + '\0' + " \xC3\xA9 \xFF\xFE]]>";
  // The expected read-back is the lossy UTF-8 decoding, since the formatter replaces the invalid
  // bytes before writing them.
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
  // The whole stream goes to jq each time; select keeps the one line of the wanted event.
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
  // The log is 40 bytes: "a", a two-byte character, a quote, 29 'm', a three-byte character, then
  // "abcd".
  const std::string log = "a\xC3\xA9\"" + std::string(29, 'm') + "\xE2\x82\xAC" + "abcd";
  // A limit of 0 keeps every byte, and 40 equals the log's length, so both keep the log whole;
  // only 8 cuts it.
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
    // Both the retried line and the result line carry the same shortened log.
    EXPECT_EQ(read->output, kept + "|" + kept + "|") << "limit " << limit;
  }
}

}  // namespace
}  // namespace runner
