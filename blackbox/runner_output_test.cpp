// runner_output_test.cpp - black-box checks of where runners' output goes: runners that talk on
// standard output leave the JSON stream and the JUnit document clean (every
// line through jq, every document through xmllint); QEL_RUNNER_OUTPUT routes
// it to standard error or into the test's output, where a failed test's
// report holds the runner's log in every format; a runner that writes
// 100 MB keeps the suite within its memory bound.
#include <gtest/gtest.h>

#include <string>

#include "blackbox/chatty_runners.h"
#include "blackbox/process.h"
#include "runner/report/peer_tool.h"

namespace blackbox {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;
using runner::testing_support::peer_available;
using runner::testing_support::run_peer;

const std::string kSuite = QEL_SUITE_EXE;
const std::string kHost = "generated_host_exchange_graph_runs_end_to_end";
// Runs of every scenario start eight runners: the seed sweep starts three.
constexpr std::size_t kRunnersOfAllScenarios = 8;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

/// What `command` prints with `input` on its standard input, or a note that it failed.
std::string peer_output(const std::string& command, const std::string& input) {
  const auto run = run_peer(command, input);
  return run && run->status == 0 ? run->output : "<" + command + " failed>";
}

Args machine_format(const std::string& format, Args args) {
  if (format == "json" || format == "junit") args.insert(args.begin(), {"-Zunstable-options", "--format", format});
  return args;
}

TEST(RunnerOutput, MachineStreamsStayCleanAndTheSettingRoutesTheRest) {
  const ChattyRunners runners;
  const struct Row {
    const char* format;
    const char* setting;  // QEL_RUNNER_OUTPUT, or null
    Args args;
    std::size_t on_stdout;  // runner logs on standard output
    std::size_t on_stderr;  // ... and on standard error
  } rows[] = {
      {"pretty", nullptr, {}, kRunnersOfAllScenarios, 0},
      {"pretty", "inherit", {}, kRunnersOfAllScenarios, 0},
      {"pretty", "stderr", {}, 0, kRunnersOfAllScenarios},
      {"pretty", "capture", {}, 0, 0},
      {"pretty", "capture", {"--no-capture"}, kRunnersOfAllScenarios, 0},
      {"terse", "stderr", {}, 0, kRunnersOfAllScenarios},
      {"json", nullptr, {}, 0, kRunnersOfAllScenarios},
      {"json", "inherit", {}, 0, kRunnersOfAllScenarios},
      {"json", "capture", {"--no-capture"}, 0, kRunnersOfAllScenarios},
      {"json", "capture", {}, 0, 0},
      {"junit", nullptr, {}, 0, kRunnersOfAllScenarios},
      {"junit", "capture", {}, 0, 0},
  };
  for (const Row& row : rows) {
    Args args = machine_format(row.format, {"--ignored", "--test-threads", "2"});
    if (std::string(row.format) == "terse") args = {"--format", "terse", "--ignored"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Env env = {{"QEL_TEST_EXPERIMENTAL", "1"}};
    if (row.setting != nullptr) env.emplace_back("QEL_RUNNER_OUTPUT", row.setting);
    const Finished f = run(kSuite, args, runners.env(env));
    const std::string what = std::string(row.format) + " " + (row.setting ? row.setting : "unset") +
                             (row.args.empty() ? "" : " " + row.args.front());
    EXPECT_TRUE(f.exited_with(0)) << what << ": " << f.wait_status << f.err;
    // The runner's own standard error stays where it was, unless captured.
    const bool captured = std::string(row.setting ? row.setting : "") == "capture" && row.args.empty();
    EXPECT_EQ(count(f.err, "chatty: warning"), captured ? 0 : kRunnersOfAllScenarios) << what;
    EXPECT_EQ(count(f.out, "chatty: progress 50%\rchatty: progress 100%\r\n"), row.on_stdout) << what;
    EXPECT_EQ(count(f.err, "chatty: progress 50%\rchatty: progress 100%\r\n"), row.on_stderr) << what;
    if (std::string(row.format) == "json" && peer_available("jq")) {
      // Each line parsed on its own: text glued to an event fails.
      EXPECT_EQ(peer_output("jq -R -j 'fromjson | .type[0:1]'", f.out), "s" + std::string(12, 't') + "s") << what;
    }
    if (std::string(row.format) == "junit" && peer_available("xmllint")) {
      EXPECT_EQ(peer_output("xmllint --xpath 'count(//testcase)' -", f.out), "6\n") << what << ": " << f.out;
    }
  }
}

TEST(RunnerOutput, AFailedTestsReportHoldsTheCapturedLogInEveryFormat) {
  const ChattyRunners runners;
  const Env env = runners.env({{"QEL_TEST_EXPERIMENTAL", "1"}, {"QEL_RUNNER_OUTPUT", "capture"}, {"CHATTY_EXIT", "3"},
                               {"QEL_TEST_REPORT", "junit:" + runners.file("report.xml")}});
  const Args args = {"--ignored", "--exact", kHost};
  const std::string panic = "\nthread '" + kHost + "' (";

  const Finished pretty = run(kSuite, args, env);
  EXPECT_TRUE(pretty.exited_with(101)) << pretty.err;
  EXPECT_NE(pretty.out.find("---- " + kHost + " stdout ----\n" + kChattyLog + panic), std::string::npos)
      << pretty.out;
  EXPECT_EQ(pretty.err, "");

  const Finished json = run(kSuite, machine_format("json", args), env);
  EXPECT_TRUE(json.exited_with(101)) << json.err;
  if (peer_available("jq")) {
    const std::string out = peer_output("jq -R -j 'fromjson | select(.event == \"failed\") | .stdout'", json.out);
    EXPECT_EQ(out.rfind(kChattyLog + panic, 0), 0u) << out;
  }

  const Finished junit = run(kSuite, machine_format("junit", args), env);
  EXPECT_TRUE(junit.exited_with(101)) << junit.err;
  if (peer_available("xmllint")) {
    const std::string query = "xmllint --xpath 'string(//testcase/system-out)' ";
    const std::string console = peer_output(query + "-", junit.out);
    EXPECT_EQ(console.rfind(kChattyLog + panic, 0), 0u) << console;
    const std::string file = peer_output(query + runners.file("report.xml"), "");
    EXPECT_EQ(file.rfind(kChattyLog + panic, 0), 0u) << file;
  }

  // A passing test's log shows when asked for.
  const Finished passing =
      run(kSuite, {"--ignored", "--show-output", "--exact", kHost}, runners.env({{"QEL_RUNNER_OUTPUT", "capture"}}));
  EXPECT_TRUE(passing.exited_with(0)) << passing.err;
  EXPECT_NE(passing.out.find("---- " + kHost + " stdout ----\n" + kChattyLog + "\n"), std::string::npos)
      << passing.out;
}

TEST(RunnerOutput, AHundredMegabytesKeepTheSuiteWithinTheBound) {
  const ChattyRunners runners;
  constexpr std::size_t kFlood = 100'000'000;
  constexpr std::size_t kKept = (1u << 20) + (7u << 20);
  const Args args = {"--ignored", "--exact", kHost};
  const Env capture = {{"QEL_RUNNER_OUTPUT", "capture"}};
  Env flood = capture;
  flood.emplace_back("CHATTY_BYTES", std::to_string(kFlood));

  const Finished quiet = run(kSuite, args, runners.env(capture));
  const Finished passing = run(kSuite, args, runners.env(flood));
  EXPECT_TRUE(passing.exited_with(0)) << passing.err;
  flood.emplace_back("CHATTY_EXIT", "3");
  const Finished failing = run(kSuite, args, runners.env(flood));
  EXPECT_TRUE(failing.exited_with(101)) << failing.err;

  // Kept: 8 MiB, in the report without another copy; room for a sanitizer's
  // allocator. A suite that kept everything would hold 100 MB.
  EXPECT_LT(passing.max_rss_kib, quiet.max_rss_kib + 24 * 1024) << quiet.max_rss_kib;
  EXPECT_LT(failing.max_rss_kib, quiet.max_rss_kib + 24 * 1024) << quiet.max_rss_kib;
  // The console shows the last 64 KiB of it, from a line's start, and the
  // failure report that ends it.
  const std::string header = "---- " + kHost + " stdout ----\n[... ";
  const std::size_t log_at = failing.out.find(header);
  ASSERT_NE(log_at, std::string::npos) << failing.out.substr(0, 2000);
  const std::size_t shown_at = failing.out.find(" bytes of the log left out ...]\nstep ", log_at);
  ASSERT_NE(shown_at, std::string::npos) << failing.out.substr(log_at, 200);
  const std::size_t panic_at = failing.out.find("\nthread '" + kHost + "' (", shown_at);
  ASSERT_NE(panic_at, std::string::npos);
  const std::size_t shown = panic_at + 1 - (failing.out.find(']', shown_at) + 2);
  EXPECT_LE(shown, 64u << 10);
  EXPECT_GT(shown, 60u << 10);
  // Left out: the kept 8 MiB but what is shown, give or take the capture's
  // own line and the report.
  const std::size_t left_out = std::stoul(failing.out.substr(log_at + header.size(), shown_at - log_at - header.size()));
  EXPECT_GT(left_out, kKept - (64u << 10));
  EXPECT_LT(left_out, kKept);
  EXPECT_LT(failing.out.size(), 80u << 10) << "the console holds the end of the log alone";

  // The JSON stream keeps what the capture kept: the first MiB, the line
  // (on a line of its own), the last 7 MiB, the report.
  if (!peer_available("jq")) return;
  const Finished json = run(kSuite, machine_format("json", args),
                            runners.env({{"QEL_TEST_EXPERIMENTAL", "1"}, {"QEL_RUNNER_OUTPUT", "capture"},
                                         {"CHATTY_BYTES", std::to_string(kFlood)}, {"CHATTY_EXIT", "3"}}));
  EXPECT_TRUE(json.exited_with(101)) << json.err;
  const std::string log = peer_output("jq -R -j 'fromjson | select(.event == \"failed\") | .stdout'", json.out);
  ASSERT_EQ(log.rfind(kChattyLog + "step 0: ", 0), 0u) << log.substr(0, 200);
  std::string marker =
      "[... " + std::to_string(kChattyLog.size() + kFlood - kKept) + " bytes of runner output left out ...]\n";
  if (log[(1u << 20) - 1] != '\n') marker.insert(0, "\n");
  EXPECT_EQ(log.compare(1u << 20, marker.size(), marker), 0) << log.substr(1u << 20, 200);
  const std::string panic = "\nthread '" + kHost + "' (";
  EXPECT_EQ(log.compare((1u << 20) + marker.size() + (7u << 20), panic.size(), panic), 0);
}

TEST(RunnerOutput, AnUnknownValueStopsBeforeAnyTest) {
  for (const char* value : {"", "stdout", "Capture"}) {
    const Finished f = run(kSuite, {"--ignored"}, {{"QEL_RUNNER_OUTPUT", value}});
    EXPECT_TRUE(f.exited_with(101)) << value;
    EXPECT_EQ(f.out, "") << value;
    const std::string line =
        "QEL_RUNNER_OUTPUT is `" + std::string(value) + "`, should be `inherit`, `stderr` or `capture`.";
    EXPECT_NE(f.err.find(line), std::string::npos) << f.err;
  }
}

}  // namespace
}  // namespace blackbox
