// soak_test.cpp - black-box tests of soaks (QEL_TEST_REPEAT): one failing pass of fifty as the
// console, jq, xmllint and a JUnit reader see it; clean soaks in every format; until-fail; the
// suite's seed sweep in every pass; a card pool's bad card in the tally; reruns from a soak's files.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "blackbox/process.h"
#include "runner/report/peer_tool.h"
#include "runner/runtime/temp_dir_test_support.h"

namespace blackbox {
namespace {

using runner::testing_support::TempDir;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kFixture = QEL_SOAK_FIXTURE_EXE;
const std::string kSuite = QEL_SUITE_EXE;
const std::string kReader = std::string(QEL_BLACKBOX_DIR) + "/junit_reader.py";
const std::string kNamed = "fails_in_named_pass";  // the fixture's test that fails in SOAK_FAIL_PASS

/// What a shell command prints, or a text that names it as failed.
std::string command_output(const std::string& command) {
  const auto run = runner::testing_support::run_peer(command, "");
  return run && run->status == 0 ? run->output : "<" + command + " failed>";
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

/// The console's lines that start with `prefix`, in order.
std::string lines_starting(const std::string& text, const std::string& prefix) {
  std::string lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines += line + "\n";
  }
  return lines;
}

/// The header lines a soak of `passes` prints before its passes after the first.
std::string expected_headers(std::size_t passes, bool until_fail, std::size_t last_pass) {
  std::string lines;
  for (std::size_t pass = 2; pass <= last_pass; ++pass) {
    lines += "soak: pass " + std::to_string(pass) + " of " + (until_fail ? "at most " : "") + std::to_string(passes) +
             (until_fail ? " (until a pass fails)\n" : "\n");
  }
  return lines;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool peers_missing() {
  return !runner::testing_support::peer_available("jq") || !runner::testing_support::peer_available("xmllint");
}

bool reader_missing() {
  const auto run = runner::testing_support::run_peer("/usr/bin/python3 -c 'import junitparser'", "");
  return !run || run->status != 0;
}

// Fifty passes, the seventeenth with a failure: fifty reports on the
// console, fifty runs in the JSON file and fifty <testsuite>s in the JUnit
// file, each numbered; the tally names the one failure.
TEST(Soak, FiftyPassesWithOneFailureInEveryReport) {
  if (peers_missing()) GTEST_SKIP() << "jq or xmllint is not installed";
  const TempDir dir;
  const std::string json = dir.file("soak.json");
  const std::string junit = dir.file("soak.xml");
  const Finished f = run(kFixture, {"--test-threads", "3"},
                         {{"QEL_TEST_REPEAT", "50"}, {"SOAK_FAIL_PASS", "17"},
                          {"QEL_TEST_REPORT", "json:" + json + ",junit:" + junit}});
  EXPECT_TRUE(f.exited_with(101)) << f.err;
  EXPECT_EQ(f.err, "");

  EXPECT_EQ(lines_starting(f.out, "soak: pass "), expected_headers(50, false, 50));
  EXPECT_EQ(count_of(f.out, "\nrunning 7 tests\n"), 50u);
  EXPECT_EQ(count_of(f.out, "\ntest result: ok. 7 passed; 0 failed;"), 49u);
  const std::size_t failed = f.out.find("\ntest result: FAILED. 6 passed; 1 failed;");
  EXPECT_LT(f.out.find("\nsoak: pass 17 of 50\n"), failed);
  EXPECT_GT(f.out.find("\nsoak: pass 18 of 50\n"), failed);
  EXPECT_TRUE(ends_with(f.out, "\nsoak: 50 passes, 1 with a failure\n"
                               "    " + kNamed + ": failed 1 of 50 passes\n\n"))
      << f.out.substr(f.out.size() > 400 ? f.out.size() - 400 : 0);

  // Each pass from its "started" to its suite's event, the seventeenth failed.
  std::string suite_events;
  for (int pass = 1; pass <= 50; ++pass) suite_events += pass == 17 ? "started\nfailed\n" : "started\nok\n";
  EXPECT_EQ(command_output("jq -r 'select(.type == \"suite\") | .event' " + json), suite_events);
  EXPECT_EQ(command_output("jq -s '[.[] | select(.type == \"test\" and .event != \"started\")] | length' " + json),
            "350\n");
  EXPECT_EQ(command_output("jq -r 'select(.type == \"test\" and .event == \"failed\") | .name' " + json), kNamed + "\n");

  const auto xpath = [&](const std::string& query) { return command_output("xmllint --xpath '" + query + "' " + junit); };
  std::string pass_values;
  for (int pass = 1; pass <= 50; ++pass) pass_values += " value=\"" + std::to_string(pass) + "\"\n";
  EXPECT_EQ(xpath("/testsuites/testsuite/properties/property[@name=\"qel.pass\"]/@value"), pass_values);
  EXPECT_EQ(xpath("count(/testsuites/testsuite[testcase/failure])"), "1\n");
  EXPECT_EQ(xpath("string(/testsuites/testsuite[testcase/failure]/properties/property[@name=\"qel.pass\"]/@value)"),
            "17\n");
  EXPECT_EQ(xpath("string(/testsuites/@tests)"), "350\n");
  EXPECT_EQ(xpath("sum(/testsuites/testsuite/@tests)"), "350\n");
  EXPECT_EQ(xpath("string(/testsuites/@failures)"), "1\n");

  if (reader_missing()) GTEST_SKIP() << "no JUnit reader (python3-junitparser) is installed";
  std::string read = command_output("/usr/bin/python3 " + kReader + " " + junit);
  // Of the properties only the pass's matter here: the run's own name the
  // host and the settings, which their own tests check.
  for (std::size_t at = 0; (at = read.find("\nproperty ", at)) != std::string::npos;) {
    const std::size_t end = read.find('\n', at + 1);
    if (read.compare(at, 19, "\nproperty qel.pass=") == 0) {
      at = end;
    } else {
      read.erase(at, end - at);
    }
  }
  EXPECT_EQ(count_of(read, "attributes "), 50u) << read;
  std::size_t at = 0;
  for (int pass = 1; pass <= 50; ++pass) {
    const std::string counts = pass == 17 ? "tests=7 failures=1 errors=0 skipped=0\n" : "tests=7 failures=0 errors=0 skipped=0\n";
    std::string suite = "attributes blackbox_soak_fixture " + counts + "elements " + counts +
                        "property qel.pass=" + std::to_string(pass) + "\n";
    if (pass == 17) suite += "failed " + kNamed + "\nmessage rehearsed failure in pass 17\n";
    at = read.find(suite, at);
    ASSERT_NE(at, std::string::npos) << "pass " << pass << ":\n" << read;
  }
}

// A soak without a failure exits 0 in every format, the tally on the
// console or, beside a report for machines, on standard error; a soak of
// one pass is a plain run.
TEST(Soak, ACleanSoakExitsZeroWithTheTallyForPeople) {
  const std::string tally = "soak: 4 passes, none with a failure\n\n";
  const struct {
    const char* format;
    const char* run_start;  // what starts each pass's report
  } formats[] = {
      {"pretty", "\nrunning 7 tests\n"},
      {"terse", "\nrunning 7 tests\n"},
      {"json", "{ \"type\": \"suite\", \"event\": \"started\""},
      {"junit", "<?xml "},
  };
  for (const auto& format : formats) {
    const bool machine = std::string(format.format) == "json" || std::string(format.format) == "junit";
    const Finished f = run(kFixture, {"-Zunstable-options", "--format", format.format},
                           {{"QEL_TEST_EXPERIMENTAL", "1"}, {"QEL_TEST_REPEAT", "4"}});
    EXPECT_TRUE(f.exited_with(0)) << format.format << f.err;
    EXPECT_EQ(count_of(f.out, format.run_start), 4u) << format.format << f.out;
    EXPECT_EQ(lines_starting(f.out, "soak: pass "), machine ? "" : expected_headers(4, false, 4)) << format.format;
    EXPECT_TRUE(ends_with(machine ? f.err : f.out, tally)) << format.format << "\n" << f.out << f.err;
    if (machine) {
      EXPECT_EQ(f.err, tally) << format.format;
    }
  }

  const Finished plain = run(kFixture, {"--test-threads", "1"});
  const Finished one_pass = run(kFixture, {"--test-threads", "1"}, {{"QEL_TEST_REPEAT", "1"}});
  EXPECT_TRUE(one_pass.exited_with(0)) << one_pass.err;
  EXPECT_EQ(normalise(one_pass.out), normalise(plain.out));
}

TEST(Soak, UntilFailStopsRightAfterTheFailingPassAndRunsEveryPassWithoutOne) {
  const TempDir dir;
  const std::string junit = dir.file("soak.xml");
  const Env until_fail = {{"QEL_TEST_REPEAT", "until-fail:10"}, {"QEL_TEST_REPORT", "junit:" + junit}};
  const auto suites = [&] { return count_of(command_output("cat " + junit), "<testsuite "); };

  const struct {
    const char* failing_pass;
    std::size_t passes;
    const char* tally;
  } stops[] = {
      {"4", 4, "soak: 4 passes, 1 with a failure\n    fails_in_named_pass: failed 1 of 4 passes\n\n"},
      {"1", 1, "soak: 1 pass, 1 with a failure\n    fails_in_named_pass: failed 1 of 1 pass\n\n"},
  };
  for (const auto& stop : stops) {
    Env failing = until_fail;
    failing.emplace_back("SOAK_FAIL_PASS", stop.failing_pass);
    const Finished stopped = run(kFixture, {}, failing);
    EXPECT_TRUE(stopped.exited_with(101)) << stopped.err;
    EXPECT_EQ(lines_starting(stopped.out, "soak: pass "), expected_headers(10, true, stop.passes));
    EXPECT_EQ(count_of(stopped.out, "\nrunning 7 tests\n"), stop.passes);
    EXPECT_TRUE(ends_with(normalise(stopped.out), "\ntest result: FAILED. 6 passed; 1 failed; 0 ignored; 0 measured; "
                                                  "0 filtered out; finished in {time}s\n\n" +
                                                      std::string(stop.tally)))
        << stopped.out;
    EXPECT_EQ(suites(), stop.passes);
  }

  const Finished clean = run(kFixture, {}, until_fail);
  EXPECT_TRUE(clean.exited_with(0)) << clean.err;
  EXPECT_EQ(lines_starting(clean.out, "soak: pass "), expected_headers(10, true, 10));
  EXPECT_EQ(count_of(clean.out, "\nrunning 7 tests\n"), 10u);
  EXPECT_TRUE(ends_with(clean.out, "\nsoak: 10 passes, none with a failure\n\n")) << clean.out;
  EXPECT_EQ(suites(), 10u);
}

// The stand-ins at their own pace: each pass runs the randomized test's
// three seeds one after the other, as a single run does.
TEST(Soak, TheSuiteSweepsItsThreeSeedsInEveryPass) {
  const Finished f = run(kSuite, {"--ignored"}, {{"QEL_TEST_REPEAT", "3"}});
  EXPECT_TRUE(f.exited_with(0)) << f.err;
  EXPECT_TRUE(ends_with(f.out, "\nsoak: 3 passes, none with a failure\n\n")) << f.out;
  std::string seeds;
  const std::regex summary("^qel-randomized-e2e: seed (0x[0-9a-f]+): .* ok$");
  std::istringstream err(f.err);
  for (std::string line; std::getline(err, line);) {
    std::smatch m;
    if (std::regex_match(line, m, summary)) seeds += m[1].str() + " ";
  }
  const std::string sweep = "0x51454c2d53544143 0x6a09e667f3bcc909 0xbb67ae8584caa73b ";
  EXPECT_EQ(seeds, sweep + sweep + sweep) << f.err;
}

// Three cards, the third bad: every pass has a test on it fail, and the
// tally names that card alone, also when a retry passed on another card
// that QEL_TEST_FLAKY=fail counts as a failure.
TEST(Soak, TheTallyNamesTheBadCardOfThePool) {
  const Env retries[] = {{}, {{"QEL_TEST_RETRIES", "1"}, {"QEL_TEST_FLAKY", "fail"}}};
  for (const Env& retry : retries) {
    const TempDir dir;
    // Runners long enough for three tests to hold the three cards at once.
    Env env = {{"QEL_TEST_REPEAT", "2"},          {"QEL_K310_CARDS", "0,1,2"},
               {"QEL_K310_LOCK_DIR", dir.path()}, {"QEL_STANDIN_BAD_CARD", "2"},
               {"QEL_STANDIN_DELAY_MS", "300"}};
    env.insert(env.end(), retry.begin(), retry.end());
    const Finished f = run(kSuite, {"--ignored", "--test-threads", "3"}, env);
    const std::string what = retry.empty() ? "without retries" : "with a retry";
    EXPECT_TRUE(f.exited_with(101)) << what << f.err;
    const std::size_t tally = f.out.rfind("\nsoak: 2 passes, 2 with a failure\n");
    ASSERT_NE(tally, std::string::npos) << what << f.out;
    const std::string tests = lines_starting(f.out.substr(tally + 1), "    ");
    EXPECT_NE(tests, "") << what;
    std::istringstream lines(tests);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(ends_with(line, " of 2 passes, on card 2")) << what << ": " << line;
    }
  }
}

// The readers of QEL_TEST_RERUN take each test's last result in a soak's
// files: a test that failed in an earlier pass and passed in the last has
// nothing to run again.
TEST(Soak, ARerunReadsTheLastResultOfEachTestInASoaksFiles) {
  for (const char* failing_pass : {"3", "2"}) {
    const bool failed_last = std::string(failing_pass) == "3";
    const TempDir dir;
    const std::string json = dir.file("soak.json");
    const std::string junit = dir.file("soak.xml");
    const Finished soak = run(kFixture, {}, {{"QEL_TEST_REPEAT", "3"}, {"SOAK_FAIL_PASS", failing_pass},
                                             {"QEL_TEST_REPORT", "json:" + json + ",junit:" + junit}});
    EXPECT_TRUE(soak.exited_with(101)) << soak.err;
    for (const std::string& file : {json, junit}) {
      const Finished listed = run(kFixture, {"--list"}, {{"QEL_TEST_RERUN", file}});
      EXPECT_TRUE(listed.exited_with(0)) << file << listed.err;
      EXPECT_EQ(listed.out, failed_last ? kNamed + ": test\n\n1 test, 0 benchmarks\n" : "0 tests, 0 benchmarks\n")
          << "failed in pass " << failing_pass << ": " << file;
    }
    if (!failed_last) continue;
    const Finished again = run(kFixture, {}, {{"QEL_TEST_RERUN", junit}, {"QEL_TEST_REPEAT", "2"}});
    EXPECT_TRUE(again.exited_with(0)) << again.err;
    EXPECT_EQ(count_of(again.out, "\nrunning 1 test\ntest " + kNamed + " ... ok\n"), 2u) << again.out;
  }
}

}  // namespace
}  // namespace blackbox
