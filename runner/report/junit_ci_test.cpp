// junit_ci_test.cpp - the JUnit report file as CI tools read it, during a run and after a signal; the fan-out.
#include "runner/report/junit_ci.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "runner/report/fanout.h"
#include "runner/report/peer_tool.h"
#include "runner/report/tries_test_support.h"
#include "runner/runtime/temp_dir_test_support.h"

namespace runner {
namespace {

using std::chrono::milliseconds;

// Reads the whole file in binary mode, so carriage returns and every other byte compare exactly as
// the report published them. The empty-brace end iterator reads to the end of the file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every test shares one source file and is an integration test. The kind matters where TimeOptions
// are set: with integration_limits {100 ms, 200 ms}, the tests expect a time-limit failure to name
// 0.2 s as its limit.
TestDescriptor test_at(std::string name, std::size_t line) {
  TestDescriptor desc;
  desc.name = std::move(name);
  desc.source_file = "tests/hardware_e2e.cpp";
  desc.start_line = line;
  desc.kind = TestKind::Integration;
  return desc;
}

// A fixed hostname keeps the hostname attribute stable instead of whatever gethostname() returns.
// The interval bounds how often the rewriting thread may publish, so a test that needs the thread
// to stay quiet passes a long one.
JunitFileOptions options(milliseconds interval = milliseconds(1000)) {
  JunitFileOptions o;
  o.suite_name = "hardware_e2e";
  o.rewrite_interval = interval;
  o.hostname = "bench-7";
  return o;
}

// The streamed error text is evaluated only when the expectation fails, so error() is never asked
// of a good result. On failure the helper returns nullptr, which is why callers assert on the
// pointer before using it.
std::unique_ptr<JunitFileReport> created(const std::string& path, JunitFileOptions o = options()) {
  IoResult<std::unique_ptr<JunitFileReport>> report = JunitFileReport::create(path, std::move(o));
  EXPECT_TRUE(report.ok()) << report.error().debug();
  return report.ok() ? std::move(report.value()) : nullptr;
}

/// The document with its volatile attributes (time, timestamp) blanked and
/// its start tags without the room kept in them for their counts.
std::string stable(std::string document) {
  // Removes the padding the report keeps before a start tag's '>'. For `hostname="bench-7"   >`
  // the search finds the last space, find_last_not_of steps back to the closing quote, and the
  // erase leaves `hostname="bench-7">`. Resuming at `start` rescans from where the tag now ends.
  for (std::size_t at = document.find(" >"); at != std::string::npos; at = document.find(" >", at)) {
    const std::size_t start = document.find_last_not_of(' ', at) + 1;
    document.erase(start, at + 1 - start);
    at = start;
  }
  // Blanks each time and timestamp value to "_", so time="1.500" becomes time="_". The leading
  // space and the quote in the pattern keep " time=\"" from matching inside " timestamp=\"".
  // Searching on from at + 1 moves past the attribute just rewritten.
  for (const char* attribute : {" time=\"", " timestamp=\""}) {
    for (std::size_t at = document.find(attribute); at != std::string::npos; at = document.find(attribute, at + 1)) {
      const std::size_t value = at + std::string_view(attribute).size();
      document.replace(value, document.find('"', value) - value, "_");
    }
  }
  return document;
}

TEST(JunitFile, EveryOutcomeAsCiToolsReadIt) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("junit.xml");
  auto report = created(path);
  ASSERT_TRUE(report);
  // Before any run starts, create() alone has published a whole document: its testsuite has no
  // test cases and zero counts, and its start tags already carry the padding that stable() strips.
  EXPECT_EQ(stable(read_file(path)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"_\">\n"
            "<testsuite name=\"hardware_e2e\" tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"_\" "
            "timestamp=\"_\" hostname=\"bench-7\">\n</testsuite>\n</testsuites>\n")
      << "a document without tests exists from the start";

  RunState state;
  TimeOptions time;
  time.integration_limits = {milliseconds(100), milliseconds(200)};
  // The second report carries time options so the time-limit failure below can name its limit: 250
  // ms against the 200 ms integration limit reads "took 0.250 s, the limit is 0.2 s".
  JunitFileOptions o = options();
  o.time_options = time;
  report.reset();  // one document per file at a time
  report = created(path, o);
  ASSERT_TRUE(report->on_run_start(5, std::nullopt).ok());
  TestDescriptor ignored = test_at("ignored", 1);
  // The quotes test both encodings: in the skipped element's message attribute they become &quot;,
  // while inside its CDATA text they stay as written.
  ignored.ignore_message = "needs \"the card\"";
  // Each row is one outcome kind: a pass of 1500 ms, an ignored test with no time, a two-line
  // failure whose log holds a carriage return and a CDATA end marker, a 250 ms time-limit failure,
  // and a failure given as a message rather than text.
  const struct {
    TestDescriptor desc;
    TestOutcome outcome;
    std::optional<Duration> time;
    std::string output;
  } results[] = {
      {test_at("passes", 2), TestOutcome::ok(), milliseconds(1500), ""},
      {ignored, TestOutcome::ignored(), {}, ""},
      {test_at("fails", 3), TestOutcome::failed("runner failed\nwith status 2"), {}, "a\r\nb ]]>\n"},
      {test_at("slow", 4), TestOutcome::time_limit_exceeded(), milliseconds(250), ""},
      {test_at("no_panic", 5), TestOutcome::failed_with_message("test did not panic as expected"), {}, ""},
  };
  // Each test starts before its result, as the driver calls them, so the report holds a running
  // slot for the test when the result comes.
  for (const auto& r : results) {
    ASSERT_TRUE(report->on_test_start(r.desc).ok());
    ASSERT_TRUE(report->on_test_result(r.desc, r.outcome, r.time, r.output, state).ok());
  }
  // Three results failed: fails, slow and no_panic. The ignored test counts as skipped, not as a
  // failure, which matches failures="3" skipped="1".
  state.failed = 3;
  const IoResult<bool> verdict = report->on_run_finish(state);
  ASSERT_TRUE(verdict.ok());
  EXPECT_FALSE(verdict.value());
  const std::string head = "<testcase classname=\"hardware_e2e\" name=\"";
  // A test case with no children closes its own tag ("passes"); the others end the tag with '>'
  // and close it after their children. A failure's message is only the first line of its text,
  // while the CDATA holds every line. In the log, the carriage return sits outside CDATA as &#xD;,
  // because an XML parser turns a raw CR in a section into a line feed. The "]]>" is split across
  // two sections so that it cannot end the first.
  EXPECT_EQ(stable(read_file(path)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"5\" failures=\"3\" errors=\"0\" skipped=\"1\" time=\"_\">\n"
            "<testsuite name=\"hardware_e2e\" tests=\"5\" failures=\"3\" errors=\"0\" skipped=\"1\" time=\"_\" "
            "timestamp=\"_\" hostname=\"bench-7\">\n" +
                head + "passes\" file=\"tests/hardware_e2e.cpp\" line=\"2\" time=\"_\"/>\n" + head +
                "ignored\" file=\"tests/hardware_e2e.cpp\" line=\"1\" time=\"_\">\n"
                "<skipped message=\"needs &quot;the card&quot;\"><![CDATA[needs \"the card\"]]></skipped>\n</testcase>\n" +
                head + "fails\" file=\"tests/hardware_e2e.cpp\" line=\"3\" time=\"_\">\n"
                "<failure message=\"runner failed\" type=\"failure\"><![CDATA[runner failed\nwith status 2]]></failure>\n"
                "<system-out><![CDATA[a]]>&#xD;<![CDATA[\nb ]]]]><![CDATA[>\n]]></system-out>\n</testcase>\n" +
                head + "slow\" file=\"tests/hardware_e2e.cpp\" line=\"4\" time=\"_\">\n"
                "<failure message=\"time limit exceeded: took 0.250 s, the limit is 0.2 s\" type=\"failure\">"
                "<![CDATA[time limit exceeded: took 0.250 s, the limit is 0.2 s]]></failure>\n</testcase>\n" +
                head + "no_panic\" file=\"tests/hardware_e2e.cpp\" line=\"5\" time=\"_\">\n"
                "<failure message=\"test did not panic as expected\" type=\"failure\">"
                "<![CDATA[test did not panic as expected]]></failure>\n</testcase>\n"
                "</testsuite>\n</testsuites>\n");
  // Checked on the raw file, since stable() blanks every time value.
  EXPECT_NE(read_file(path).find("name=\"passes\" file=\"tests/hardware_e2e.cpp\" line=\"2\" time=\"1.500\""),
            std::string::npos)
      << "seconds with three decimals";
  // When xmllint is present, a real parser reads the third test case's log back. The carriage
  // return, the "]]>" and the final line feed all survive, and xmllint adds one more line feed of
  // its own.
  if (testing_support::peer_available("xmllint")) {
    const auto read = testing_support::run_peer("xmllint --xpath 'string(//testcase[3]/system-out)' " + path, "");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->output, "a\r\nb ]]>\n\n") << "carriage return and section end read back";
  }
}

// A flaky test holds a flakyFailure per failed try and no failure; one that
// failed every try its last try's failure and a rerunFailure per earlier
// try; the cards of the tries are properties. Only failures count.
TEST(JunitFile, RetriedTestsAsCiToolsReadThem) {
  using testing_support::on_try;
  const testing_support::TempDir dir;
  const std::string path = dir.file("junit.xml");
  TimeOptions time;
  time.integration_limits = {milliseconds(100), milliseconds(200)};
  JunitFileOptions o = options();
  o.time_options = time;
  auto report = created(path, o);
  ASSERT_TRUE(report);
  RunState state;
  state.retries = true;
  ASSERT_TRUE(report->on_run_start(4, std::nullopt).ok());
  const TestDescriptor flaky = test_at("flaky", 2);
  const TestDescriptor broken = test_at("broken", 3);
  const TestDescriptor steady = test_at("steady", 4);
  const TestDescriptor counted = test_at("counted", 5);
  // All four tests start before any result, so four running slots are held at once. The retries
  // below interleave (flaky, broken, flaky) to show that each test keeps only its own failed
  // tries.
  for (const TestDescriptor& desc : {flaky, broken, steady, counted}) ASSERT_TRUE(report->on_test_start(desc).ok());
  // The first try of flaky carries card "0" and an output. These become k310.card.try.1 and the
  // system-out inside its first flakyFailure. Its second try has no output, so that flakyFailure
  // has no system-out.
  ASSERT_TRUE(report
                  ->on_test_retried(flaky, on_try(TestOutcome::failed("runner failed\nwith status 2"), 1, "0"),
                                    milliseconds(20), "out1\n", state)
                  .ok());
  ASSERT_TRUE(
      report->on_test_retried(broken, on_try(TestOutcome::failed_with_message("test did not panic as expected"), 1),
                              std::nullopt, "", state)
          .ok());
  ASSERT_TRUE(report
                  ->on_test_retried(flaky, on_try(TestOutcome::time_limit_exceeded(), 2, "1"), milliseconds(250), "",
                                    state)
                  .ok());
  // flaky passes on its third try with card "2". It gets k310.card="2" and its two failed tries as
  // flakyFailure elements, with no failure element and no count in failures.
  ASSERT_TRUE(report->on_test_result(flaky, testing_support::flaky_pass(3, "2"), milliseconds(10), "", state).ok());
  // broken fails its second try as well. Its last try is the failure, with its log "last\n", and
  // its first try becomes a rerunFailure. Neither try had a card, so it has no properties element.
  ASSERT_TRUE(
      report->on_test_result(broken, on_try(TestOutcome::failed("runner failed"), 2), std::nullopt, "last\n", state)
          .ok());
  // A test that passed on its first try keeps only its own card as a property.
  ASSERT_TRUE(report->on_test_result(steady, on_try(TestOutcome::ok(), 1, "3"), std::nullopt, "", state).ok());
  // counted fails once and then passes, but flaky_pass_counted_failed makes that pass count as a
  // failure. Its failure element carries counted_text, and its earlier try becomes a rerunFailure
  // with the text "test failed" that an outcome without text gets.
  ASSERT_TRUE(report->on_test_retried(counted, on_try(TestOutcome::failed(), 1), std::nullopt, "", state).ok());
  ASSERT_TRUE(
      report->on_test_result(counted, testing_support::flaky_pass_counted_failed(2), std::nullopt, "", state).ok());
  // The failures are broken and counted. flaky passed and counts only as a test, which matches
  // failures="2".
  state.failed = 2;
  ASSERT_TRUE(report->on_run_finish(state).ok());

  const std::string head = "<testcase classname=\"hardware_e2e\" name=\"";
  const std::string counted_text =
      "flaky: passed on try 2 after failing, which QEL_TEST_FLAKY=fail counts as a failure";
  EXPECT_EQ(stable(read_file(path)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"4\" failures=\"2\" errors=\"0\" skipped=\"0\" time=\"_\">\n"
            "<testsuite name=\"hardware_e2e\" tests=\"4\" failures=\"2\" errors=\"0\" skipped=\"0\" time=\"_\" "
            "timestamp=\"_\" hostname=\"bench-7\">\n" +
                head + "flaky\" file=\"tests/hardware_e2e.cpp\" line=\"2\" time=\"_\">\n"
                "<properties><property name=\"k310.card\" value=\"2\"/><property name=\"k310.card.try.1\" "
                "value=\"0\"/><property name=\"k310.card.try.2\" value=\"1\"/></properties>\n"
                "<flakyFailure message=\"runner failed\" type=\"failure\"><stackTrace><![CDATA[runner failed\n"
                "with status 2]]></stackTrace><system-out><![CDATA[out1\n]]></system-out></flakyFailure>\n"
                "<flakyFailure message=\"time limit exceeded: took 0.250 s, the limit is 0.2 s\" type=\"failure\">"
                "<stackTrace><![CDATA[time limit exceeded: took 0.250 s, the limit is 0.2 s]]></stackTrace>"
                "</flakyFailure>\n</testcase>\n" +
                head + "broken\" file=\"tests/hardware_e2e.cpp\" line=\"3\" time=\"_\">\n"
                "<failure message=\"runner failed\" type=\"failure\"><![CDATA[runner failed]]></failure>\n"
                "<rerunFailure message=\"test did not panic as expected\" type=\"failure\"><stackTrace><![CDATA["
                "test did not panic as expected]]></stackTrace></rerunFailure>\n"
                "<system-out><![CDATA[last\n]]></system-out>\n</testcase>\n" +
                head + "steady\" file=\"tests/hardware_e2e.cpp\" line=\"4\" time=\"_\">\n"
                "<properties><property name=\"k310.card\" value=\"3\"/></properties>\n</testcase>\n" +
                head + "counted\" file=\"tests/hardware_e2e.cpp\" line=\"5\" time=\"_\">\n"
                "<failure message=\"" + counted_text + "\" type=\"failure\"><![CDATA[" + counted_text +
                "]]></failure>\n"
                "<rerunFailure message=\"test failed\" type=\"failure\"><stackTrace><![CDATA[test failed]]>"
                "</stackTrace></rerunFailure>\n</testcase>\n"
                "</testsuite>\n</testsuites>\n");

  // The exact-text comparison above has run either way. The reads below need xmllint to confirm
  // that a parser sees the same structure.
  if (!testing_support::peer_available("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const struct {
    const char* xpath;
    const char* value;
  } reads[] = {
      {"count(//testcase[@name='flaky']/flakyFailure)", "2"},
      {"count(//testcase[@name='flaky']/failure | //testcase[@name='flaky']/rerunFailure)", "0"},
      {"string(//testcase[@name='flaky']/flakyFailure[1]/stackTrace)", "runner failed\nwith status 2"},
      {"string(//testcase[@name='flaky']/flakyFailure[1]/system-out)", "out1\n"},
      {"string(//testcase[@name='flaky']/properties/property[@name='k310.card.try.2']/@value)", "1"},
      {"string(//testcase[@name='flaky']/properties/property[@name='k310.card']/@value)", "2"},
      {"count(//testcase[@name='broken']/failure)", "1"},
      {"string(//testcase[@name='broken']/rerunFailure/@message)", "test did not panic as expected"},
      {"count(//testcase[@name='broken']/properties)", "0"},
      {"count(//testcase[@name='counted']/rerunFailure)", "1"},
      {"count(//testcase[failure])", "2"},
      {"string(/testsuites/@failures)", "2"},
  };
  // Each query goes in double quotes because the queries use single quotes. A nonzero status is
  // reported with the query that produced it.
  for (const auto& r : reads) {
    const auto read = testing_support::run_peer("xmllint --xpath \"" + std::string(r.xpath) + "\" " + path, "");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->status, 0) << r.xpath;
    EXPECT_EQ(read->output, std::string(r.value) + "\n") << r.xpath;  // xmllint ends the value with a line
  }
}

TEST(JunitFile, PublishedWhileTheRunGoes) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("junit.xml");
  // The 10 ms interval lets the rewriting thread publish soon after the result, with no later call
  // to trigger it.
  auto report = created(path, options(milliseconds(10)));
  ASSERT_TRUE(report->on_run_start(1, std::nullopt).ok());
  const TestDescriptor desc = test_at("finished_early", 7);
  ASSERT_TRUE(report->on_test_start(desc).ok());
  ASSERT_TRUE(report->on_test_result(desc, TestOutcome::ok(), std::nullopt, "", RunState()).ok());
  // The rewriting thread publishes it without a further call.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 5 ms for at most 20 seconds. On a timeout the check below fails and shows the
  // file's content.
  while (read_file(path).find("finished_early") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_NE(read_file(path).find("tests=\"1\""), std::string::npos) << read_file(path);
}

TEST(JunitFile, CompletedAfterASignalWithTheRunningTestsAsErrors) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("junit.xml");
  auto report = created(path);
  // Three tests start, but only "done" gets a result, so two are still running when the signal
  // comes.
  ASSERT_TRUE(report->on_run_start(3, std::nullopt).ok());
  for (const char* name : {"done", "running_first", "running_second"}) {
    ASSERT_TRUE(report->on_test_start(test_at(name, 9)).ok());
  }
  ASSERT_TRUE(report->on_test_result(test_at("done", 9), TestOutcome::ok(), std::nullopt, "", RunState()).ok());
  // complete_after_signal runs on a thread of its own, and the join makes sure it has returned and
  // published before the file is read.
  std::thread signal_thread([&] { EXPECT_TRUE(report->complete_after_signal(SIGTERM).ok()); });
  signal_thread.join();
  const std::string document = read_file(path);
  // tests="3" counts the finished test and the two running ones, and errors="2" are those two. An
  // interruption counts as an error, not as a failure.
  EXPECT_NE(document.find("tests=\"3\" failures=\"0\" errors=\"2\" skipped=\"0\""), std::string::npos) << document;
  // The error follows a running test's opening tag, so the pattern starts with the '>' that ends
  // that tag. Finding it after "running_second" shows that the later-started test got one too.
  const std::string error =
      ">\n<error message=\"interrupted by signal 15 (SIGTERM)\"><![CDATA[interrupted by signal 15 (SIGTERM)]]></error>\n"
      "</testcase>\n";
  const std::size_t first = document.find("name=\"running_first\"");
  const std::size_t second = document.find("name=\"running_second\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second) << "in the order they started";
  EXPECT_NE(document.find(error, second), std::string::npos) << document;

  // The driver's calls that still come change nothing.
  ASSERT_TRUE(report->on_test_result(test_at("running_first", 9), TestOutcome::ok(), std::nullopt, "", RunState()).ok());
  ASSERT_TRUE(report->on_run_finish(RunState()).ok());
  // The comparison is on the unblanked file, so not even a time or a timestamp may have changed.
  EXPECT_EQ(read_file(path), document);
}

/// A soak's report that the rewriting thread leaves alone for an hour.
std::unique_ptr<JunitFileReport> soak_report(const std::string& path) {
  // With a one-hour interval, everything seen in the file comes from the publications made by run
  // start, run finish and complete(). numbered_passes gives each pass its qel.pass property.
  JunitFileOptions o = options(std::chrono::hours(1));
  o.numbered_passes = true;
  return created(path, std::move(o));
}

/// A pass whose one test `name` starts, and its end.
void start_pass(JunitFileReport& report, const char* name) {
  EXPECT_TRUE(report.on_run_start(1, std::nullopt).ok());
  EXPECT_TRUE(report.on_test_start(test_at(name, 3)).ok());
}
void finish_pass(JunitFileReport& report, const char* name) {
  // The run finish publishes, so the pass is in the file when finish_pass returns.
  EXPECT_TRUE(report.on_test_result(test_at(name, 3), TestOutcome::ok(), std::nullopt, "", RunState()).ok());
  EXPECT_TRUE(report.on_run_finish(RunState()).ok());
}

// A publication copies only what changed since the last, so each pass of a
// soak is out at its end, and complete() leaves the whole soak.
TEST(JunitFile, ASoaksPassesGoOutAtTheirEndsAndWholeByComplete) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("junit.xml");
  auto report = soak_report(path);
  for (const char* name : {"first", "second", "third"}) {
    start_pass(*report, name);
    finish_pass(*report, name);
    // Read right after each pass's finish, the pass is already in the file without complete().
    EXPECT_NE(read_file(path).find("name=\"" + std::string(name) + "\""), std::string::npos) << name;
  }
  // complete() publishes the final document with all three passes. The testsuites tag holds the
  // sum of their counts, tests="3".
  ASSERT_TRUE(report->complete().ok());
  const std::string document = read_file(path);
  EXPECT_NE(document.find("<testsuites tests=\"3\" failures=\"0\""), std::string::npos) << document;
  for (const char* pass : {"1", "2", "3"}) {
    EXPECT_NE(document.find("<property name=\"qel.pass\" value=\"" + std::string(pass) + "\"/>"), std::string::npos)
        << document;
  }
  EXPECT_NE(document.find("name=\"third\""), std::string::npos) << document;
}

// A signal in a soak's second pass completes the document with both passes
// and the running test as an error; between two passes, with the passes so
// far. The passes the driver still starts change nothing, and neither does
// complete().
TEST(JunitFile, ASignalInASoakEndsItsDocument) {
  // Each case gets a fresh directory and report. The signal comes either while the second pass's
  // test runs, so that test case becomes an error, or after that pass finished, so there is no
  // error.
  for (const bool between_passes : {false, true}) {
    const testing_support::TempDir dir;
    const std::string path = dir.file("junit.xml");
    auto report = soak_report(path);
    start_pass(*report, "done");
    finish_pass(*report, "done");
    start_pass(*report, "second");
    if (between_passes) finish_pass(*report, "second");
    std::thread signal_thread([&] { EXPECT_TRUE(report->complete_after_signal(SIGTERM).ok()); });
    signal_thread.join();
    const std::string document = read_file(path);
    const std::string counts = between_passes ? "tests=\"2\" failures=\"0\" errors=\"0\""
                                              : "tests=\"2\" failures=\"0\" errors=\"1\"";
    EXPECT_NE(document.find("<testsuites " + counts), std::string::npos) << document;
    // The second pass is found by its qel.pass property, so both "second" and the error must
    // appear after it.
    const std::size_t second = document.find("<property name=\"qel.pass\" value=\"2\"/>");
    ASSERT_NE(second, std::string::npos) << document;
    EXPECT_NE(document.find("name=\"second\"", second), std::string::npos) << document;
    EXPECT_EQ(document.find("<error message=\"interrupted by signal 15 (SIGTERM)\">", second) != std::string::npos,
              !between_passes)
        << document;

    // In the mid-pass case the driver still delivers the running test's result and the run finish.
    // A further pass and complete() then follow in both cases, and the file must stay unchanged.
    if (!between_passes) finish_pass(*report, "second");
    start_pass(*report, "after");
    finish_pass(*report, "after");
    EXPECT_TRUE(report->complete().ok());
    EXPECT_EQ(read_file(path), document) << "between passes: " << between_passes;
  }
}

// A signal during a retry: the running try is the error, and the tries that
// failed before it are kept as they are beside a failure.
TEST(JunitFile, CompletedAfterASignalWithTheFailedTriesOfARetriedTest) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("junit.xml");
  auto report = created(path);
  ASSERT_TRUE(report->on_run_start(1, std::nullopt).ok());
  const TestDescriptor desc = test_at("retried", 9);
  ASSERT_TRUE(report->on_test_start(desc).ok());
  // The first try fails with card "0" and some output. No result follows, so the signal finds the
  // test still running between tries.
  TestOutcome first = TestOutcome::failed("the card did not answer");
  first.card = "0";
  ASSERT_TRUE(report->on_test_retried(desc, first, std::nullopt, "try 1 output\n", RunState()).ok());
  ASSERT_TRUE(report->complete_after_signal(SIGTERM).ok());
  const std::string document = stable(read_file(path));
  // With no final outcome there is no k310.card, only the failed try's k310.card.try.1. The error
  // element comes before the rerunFailure, which keeps the try's text and log.
  EXPECT_NE(document.find("<testcase classname=\"hardware_e2e\" name=\"retried\" file=\"tests/hardware_e2e.cpp\" "
                          "line=\"9\" time=\"_\">\n"
                          "<properties><property name=\"k310.card.try.1\" value=\"0\"/></properties>\n"
                          "<error message=\"interrupted by signal 15 (SIGTERM)\"><![CDATA[interrupted by signal 15 (SIGTERM)]]></error>\n"
                          "<rerunFailure message=\"the card did not answer\" type=\"failure\"><stackTrace><![CDATA[the "
                          "card did not answer]]></stackTrace><system-out><![CDATA[try 1 output\n]]></system-out>"
                          "</rerunFailure>\n</testcase>\n"),
            std::string::npos)
      << document;
  // The failed try is not counted as a failure; the one error is the interrupted test.
  EXPECT_NE(document.find("tests=\"1\" failures=\"0\" errors=\"1\""), std::string::npos) << document;
}

/// What `xmllint --xpath` reads in the file, or a note that it could not.
std::string xpath(const std::string& path, const std::string& query) {
  // Wraps the query in single quotes, so any inner quotes in a query must be double quotes. A
  // failed or missing read returns a marker naming the query, so a mismatch shows which read broke
  // instead of comparing an empty string.
  const auto read = testing_support::run_peer("xmllint --xpath '" + query + "' " + path, "");
  return read && read->status == 0 ? read->output : "<xmllint failed: " + query + ">";
}

// Each pass of a soak is a <testsuite> with the run's properties and its
// own, its counts its own; the log goes in once, within the limit, and the
// failure holds its text and the failure report.
TEST(JunitFile, PassesNameTheRunAndKeepTheLogOnceWithinTheLimit) {
  if (!testing_support::peer_available("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const testing_support::TempDir dir;
  const std::string path = dir.file("junit.xml");
  JunitFileOptions o = options(milliseconds(5));
  o.numbered_passes = true;
  o.properties = {{"qel.host", "bench-7"}, {"qel.env.QEL_NOTE", "a \"quoted\" <value>\non two lines"}};
  // The 5 ms interval lets the thread publish between results. The properties with quotes, '<' and
  // a line break test that attribute escaping round-trips. The 400-byte limit forces the log to be
  // cut.
  o.log_limit = 400;
  auto report = created(path, o);
  const std::string panic = "\nthread 'fails' (42) panicked at tests/hardware_e2e.cpp:18:5:\nstatus 3\n";
  // The log is 1300 bytes plus the panic report, with a different letter in each region: 100 'h',
  // then 900 'm', then 300 't', then the report. This way the kept parts can be told apart.
  const std::string log = std::string(100, 'h') + std::string(900, 'm') + std::string(300, 't') + panic;
  // Pass n runs n tests ("fails", then passes_1, passes_2), so the passes hold 1, 2 and 3 test
  // cases and the testsuites tag sums them to 6. Only pass 2 has the shuffle seed 77.
  for (std::size_t pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(report->on_run_start(2, pass == 2 ? std::optional<std::uint64_t>(77) : std::nullopt).ok());
    for (std::size_t i = 0; i < pass; ++i) {
      const TestDescriptor desc = test_at(i == 0 ? "fails" : "passes_" + std::to_string(i), 3);
      ASSERT_TRUE(report->on_test_start(desc).ok());
      const TestOutcome outcome = i == 0 ? TestOutcome::failed("status 3") : TestOutcome::ok();
      ASSERT_TRUE(report->on_test_result(desc, outcome, std::nullopt, i == 0 ? log : "", RunState()).ok());
      std::this_thread::sleep_for(milliseconds(10));  // published meanwhile, from the thread
    }
    ASSERT_TRUE(report->on_run_finish(RunState()).ok());
  }
  EXPECT_EQ(xpath(path, "count(//testsuite)"), "3\n");
  EXPECT_EQ(xpath(path, "string(/testsuites/@tests)"), "6\n");
  for (const char* n : {"1", "2", "3"}) {
    const std::string suite = std::string("//testsuite[") + n + "]";
    EXPECT_EQ(xpath(path, "string(" + suite + "/@tests)"), std::string(n) + "\n");
    EXPECT_EQ(xpath(path, "count(" + suite + "/testcase)"), std::string(n) + "\n");
    EXPECT_EQ(xpath(path, "string(" + suite + "/properties/property[@name=\"qel.pass\"]/@value)"), std::string(n) + "\n");
    // The run's properties come first in each pass: property[1] is qel.host, and property[2] is
    // the note. The note reads back unescaped, with its quotes, '<' and line break.
    EXPECT_EQ(xpath(path, "string(" + suite + "/properties/property[1]/@value)"), "bench-7\n");
    EXPECT_EQ(xpath(path, "string(" + suite + "/properties/property[2]/@value)"),
              "a \"quoted\" <value>\non two lines\n");
  }
  // The seed is a property only of the pass that had one.
  EXPECT_EQ(xpath(path, "string(//testsuite[2]/properties/property[@name=\"qel.shuffle_seed\"]/@value)"), "77\n");
  EXPECT_EQ(xpath(path, "count(//testsuite[1]/properties/property[@name=\"qel.shuffle_seed\"])"), "0\n");
  // A quarter of the limit from the start, three quarters from the end.
  const std::string kept = std::string(100, 'h') + "\n[... " + std::to_string(log.size() - 400) +
                           " bytes of the log left out of this report (QEL_TEST_REPORT_LOG_LIMIT) ...]\n" +
                           log.substr(log.size() - 300);
  // With a limit of 400, the first quarter is 100 bytes, exactly the 'h' run. The last three
  // quarters are 300 bytes that end with the panic report. That leaves log.size() - 400 bytes out:
  // all 900 'm' and the first 't's, replaced by one line that gives their count.
  EXPECT_EQ(xpath(path, "string(//testsuite[3]/testcase[1]/system-out)"), kept + "\n");
  // The failure holds the text "status 3", then a blank line, then the report from the "thread
  // 'fails' (42) panicked" line to the end of the log. The blank line comes from the line feed
  // that panic starts with.
  EXPECT_EQ(xpath(path, "string(//testsuite[3]/testcase[1]/failure)"), "status 3\n" + panic.substr(0) + "\n");
}

TEST(JunitFile, TheFailureReportIsTheTestsLastOneOnALineOfItsOwn) {
  // Each case gives the offset that failure_report_at should return for test "t", or npos.
  const std::string report = "thread 't' (12) panicked at a.cpp:1:2:\nboom\n";
  const struct {
    std::string log;
    std::size_t at;
    const char* why;
  } cases[] = {
      {report, 0, "the whole log"},
      {"runner line\n\n" + report, 13, "after the runner's lines"},
      {"x " + report, std::string::npos, "not at a line's start"},
      {"thread 'u' (12) panicked at a.cpp:1:2:\n", std::string::npos, "another thread's"},
      {report + "more\n" + report + "tail\n", report.size() + 5, "the last one"},
      {"thread 't' (12) stopped at a.cpp:1:2:\n", std::string::npos, "no panic"},
      {"thread 't' () panicked at a.cpp:1:2:\n", std::string::npos, "no id"},
      {report + std::string(2u << 20, 'x'), std::string::npos, "beyond the last mebibyte"},
      {"", std::string::npos, "no log"},
  };
  // "runner line\n\n" is 13 bytes, so the report starts at 13. With two reports, the last one
  // starts at report.size() + 5, after "more\n". A match counts only at a line's start, for the
  // test's own name, with "panicked" and a non-empty id. The 2 MiB after the report put it out of
  // reach.
  for (const auto& c : cases) EXPECT_EQ(failure_report_at(c.log, "t"), c.at) << c.why;
}

TEST(JunitFile, CannotBeCreatedBelowAFile) {
  const testing_support::TempDir dir;
  const std::string file = dir.write("plain", "");
  // The path's parent is a regular file, so creation must fail, and the error kind must say so.
  IoResult<std::unique_ptr<JunitFileReport>> report = JunitFileReport::create(file + "/junit.xml", options());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().kind(), ErrorKind::NotADirectory);
}

TEST(FanoutFormatter, EveryTargetInOrderUntilTheFirstError) {
  StringSink first_sink;
  StringSink second_sink;
  // second_sink fails on its first write. first and third share first_sink, so its content shows
  // the order of calls across both.
  second_sink.fail_after(0);
  struct Recorder final : ReportFormatter {
    explicit Recorder(StringSink& s) : sink(s) {}
    StringSink& sink;
    IoStatus note(std::string_view what) { return sink.write(what); }
    IoStatus on_discovery_start() override { return note("discovery "); }
    IoStatus on_test_discovered(const TestDescriptor&, std::string_view) override { return note("discovered "); }
    IoStatus on_discovery_finish(const DiscoveryTotals&) override { return note("listed "); }
    IoStatus on_run_start(std::size_t, std::optional<std::uint64_t>) override { return note("start "); }
    IoStatus on_test_start(const TestDescriptor&) override { return note("test "); }
    IoStatus on_test_timeout(const TestDescriptor&) override { return note("timeout "); }
    IoStatus on_test_retried(const TestDescriptor&, const TestOutcome&, std::optional<Duration>, std::string_view,
                             const RunState&) override {
      return note("retried ");
    }
    IoStatus on_test_result(const TestDescriptor&, const TestOutcome&, std::optional<Duration>, std::string_view,
                            const RunState&) override {
      return note("result ");
    }
    IoResult<bool> on_run_finish(const RunState&) override {
      // A failed write becomes the run finish's error; otherwise the verdict is false.
      if (IoStatus s = note("finish "); !s) return s.error();
      return false;
    }
  } first(first_sink), second(second_sink), third(first_sink);
  FanoutFormatter fanout({&first, &second, &third});
  // first writes "start ", then second's write fails, and the fanout returns that error without
  // calling third. The shared sink therefore holds a single "start ".
  EXPECT_FALSE(fanout.on_run_start(1, std::nullopt).ok());
  EXPECT_EQ(first_sink.str(), "start ") << "the target after the failing one gets nothing";
  FanoutFormatter two({&first, &third});
  // Without the failing target, both targets run their finish in order. The verdict returned is
  // the first target's, and both are false here.
  const IoResult<bool> verdict = two.on_run_finish(RunState());
  ASSERT_TRUE(verdict.ok());
  EXPECT_FALSE(verdict.value()) << "the first target's verdict";
  EXPECT_EQ(first_sink.str(), "start finish finish ");
}

}  // namespace
}  // namespace runner
