// junit_ci.h - the JUnit report file for CI tools, kept whole as the run goes.
//
// The document, one test case per line of markup:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <testsuites tests= failures= errors= skipped= time=>
//   <testsuite name="{suite}" tests= failures= errors= skipped= time= timestamp= hostname=>
//   <properties>
//   <property name="{name}" value="{value}"/>   (one line each: the run's, then the pass's)
//   </properties>
//   <testcase classname="{suite}" name="{test}" file="{source}" line="{n}" time="{s.mmm}"/>
//   ... a failure holds <failure message="{first line}" type="failure">{failure text and
//   the failure report}</failure>, an ignored test <skipped message="{reason}">{reason}</skipped>
//   (<skipped/> without one), a test stopped by a signal <error message="interrupted by
//   signal {n} ({NAME})">{the same}</error>, and any test with captured output its log,
//   once, in <system-out>{log}</system-out>
//   </testsuite>
//   </testsuites>
// With retries, a test that passed after failing holds one <flakyFailure message= type=>
// per failed try, with the try's failure text and report in <stackTrace> and its log in
// <system-out>, and no <failure>; a test that failed every try holds its last try's
// <failure> and a <rerunFailure> of the same form per earlier try, and one a signal
// stopped in a later try its <error> and those <rerunFailure>s. A card a failed try
// held is the property `k310.card.try.{n}`. Each run of the report (a soak's pass) is a
// <testsuite> of its own; the <testsuites> counts are their sums. Of each log the file
// keeps at most `log_limit` bytes (the first quarter, the last three quarters, and the
// line that says what was left out). The start tags whose counts change as tests finish
// are padded with spaces before their `>` to the room their largest counts take, so that
// a publication rewrites them in place (see DocumentFile).
// A soak's final document is published by complete().
// Every finished test is in it, and the counts are those of its elements. The
// file is published at the start of the run, after finished tests (at most
// about once per rewrite interval, from a thread of its own, while tests
// finish faster; less often when a rewrite takes more than a tenth of that),
// and at the end, each time as a whole document renamed over the path (see
// DocumentFile). A result never waits for a publication: it only notes, when
// one is due, where the document ends, and the thread publishes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/report/document_file.h"
#include "runner/report/formatter.h"
#include "runner/report/text_escape.h"
#include "runner/runtime/run_properties.h"
#include "runner/settings.h"

namespace runner {

struct JunitFileOptions {
  /// The suite's name and every test's class name.
  std::string suite_name = "tests";
  /// The run's time options: a time-limit failure names its limit.
  std::optional<TimeOptions> time_options;
  std::chrono::milliseconds rewrite_interval{1000};
  /// The host the document names; gethostname() when absent.
  std::optional<std::string> hostname;
  /// A soak (QEL_TEST_REPEAT): each run of the report is a pass with a
  /// `<testsuite>` of its own, numbered in its property `qel.pass`.
  bool numbered_passes = false;
  /// What names the run (run_description.h): every `<testsuite>`'s
  /// properties, before its pass's own (pass_properties).
  RunProperties properties;
  /// What the file keeps of each log, in bytes (QEL_TEST_REPORT_LOG_LIMIT;
  /// 0: all of it).
  std::size_t log_limit = kDefaultReportLogLimit;
};

/// Where the failure report in a failed test's log begins: the line
/// "thread '{test}' ({id}) panicked at ..." of the test's last one, or npos.
std::size_t failure_report_at(std::string_view log, std::string_view test_name);

/// The failure text of a failed outcome, as the CI document gives it: the
/// outcome's message or text, or for a time-limit failure the time and the
/// limit.
std::string junit_failure_text(const TestDescriptor& desc, const TestOutcome& outcome,
                               std::optional<Duration> exec_time, const std::optional<TimeOptions>& time_options);

/// "interrupted by signal 15 (SIGTERM)".
std::string interrupted_message(int signal);

class JunitFileReport final : public ReportFormatter {
 public:
  /// Prepares the file at `path` and publishes a document without tests;
  /// the error when either fails.
  static IoResult<std::unique_ptr<JunitFileReport>> create(std::string path, JunitFileOptions options);
  ~JunitFileReport() override;

  /// Listings have no document; these write nothing.
  IoStatus on_discovery_start() override { return {}; }
  IoStatus on_test_discovered(const TestDescriptor&, std::string_view) override { return {}; }
  IoStatus on_discovery_finish(const DiscoveryTotals&) override { return {}; }

  /// Notes the run's start time, begins its <testsuite> (a soak's next
  /// pass ends the last one's) and publishes the document.
  IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
  /// Notes the start, for the test's time and for completion after a signal.
  IoStatus on_test_start(const TestDescriptor& desc) override;
  IoStatus on_test_timeout(const TestDescriptor&) override { return {}; }
  /// Keeps the failed try for the test's case: a flakyFailure when the test
  /// then passes, a rerunFailure when it fails in the end.
  IoStatus on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                           std::string_view output, const RunState& state) override;
  /// Adds the test case and has the document published soon (when a
  /// publication is due, hands the thread the document as it now is).
  /// Returns an error of an earlier publication as well.
  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                          std::optional<Duration> exec_time, std::string_view output,
                          const RunState& state) override;
  /// Publishes the document of the run (a soak's pass; a publication costs
  /// what changed since the last); after a soak's last pass, complete()
  /// marks it final.
  IoResult<bool> on_run_finish(const RunState& state) override;

  /// After a soak's last pass: publishes the final document, unless a signal
  /// completed it; returns the error of any publication. Nothing is
  /// published after it.
  IoStatus complete();

  /// For a thread that stopped the run on `signal`: every test still running
  /// becomes a test case with an error (and the failed tries before it, if
  /// it was retried), and the final document is published (the file's
  /// replicas lose their names: the process ends without destructors). Safe
  /// to call from any thread while the run goes on; after it, the report
  /// publishes nothing more.
  IoStatus complete_after_signal(int signal);

 private:
  using Clock = std::chrono::steady_clock;
  JunitFileReport(std::unique_ptr<DocumentFile> file, JunitFileOptions options);
  /// Starts a piece of body_ with the opening tag of a test case, without
  /// its end.
  void open_testcase(std::string_view name, std::string_view source_file, std::size_t line, Duration time);
  struct FailedTry;
  /// The running_ slot of the running test `name`.
  std::optional<std::size_t> running_slot(std::string_view name) const;
  /// Marks the test of `slot` as no longer running: the time it took (none
  /// for an ignored test, or without a slot).
  Duration stop_running(std::optional<std::size_t> slot, const TestOutcome& outcome, std::optional<Duration> exec_time);
  /// A test case's properties, its failure or skipped element, its failed
  /// tries and its output, when it has them.
  void write_testcase_children(const TestDescriptor& desc, const TestOutcome& outcome,
                               std::optional<Duration> exec_time, std::string_view output,
                               const std::vector<FailedTry>& tries);
  /// The card of the test and those of its failed tries.
  void write_properties(const TestOutcome& outcome, const std::vector<FailedTry>& tries);
  /// The failed tries of a test that ran again, as flakyFailure or
  /// rerunFailure elements.
  void write_failed_tries(std::string_view element, const std::vector<FailedTry>& tries);
  /// The log as the file keeps it, in CDATA sections.
  void write_log(std::string_view log);
  /// The log as the file keeps it, as text.
  std::string kept_log(std::string_view log) const;
  /// The failure text, and after a blank line the failure report that ends
  /// the log, when it has one.
  std::string failure_with_report(const TestDescriptor& desc, const TestOutcome& outcome,
                                  std::optional<Duration> exec_time, std::string_view log) const;
  /// The start of the pass's <testsuite> and its properties, padded to
  /// `room` (0: none), or at its largest counts for the room it needs.
  std::string suite_opening(std::size_t room, bool largest) const;
  /// The <testsuites> start tag after the declaration, padded to its room.
  std::string document_head() const;
  /// The document as it is now, for a publication.
  IoResult<DocumentFile::Snapshot> snapshot_locked();
  /// Publishes the document as it is now, `lock` let go while it is written.
  IoStatus publish_now(std::unique_lock<std::mutex>& lock);
  /// Notes how long a publication took, and its error.
  void published(Clock::time_point start, const IoStatus& status);
  /// The first failed publication's error becomes the report's.
  void take_publish_error_locked();
  /// After a test case: hands the document to the rewriting thread when a
  /// publication is due, else tells it there is something to publish.
  void hand_on_locked();
  void rewrite_loop();

  JunitFileOptions options_;
  std::string hostname_;
  std::string properties_;  // the run's, as the <properties> lines hold them
  std::mutex mutex_;        // guards everything below but the hand-off
  std::unique_ptr<DocumentFile> file_;
  PieceWriter body_;  // test cases for file_, in room kept between them
  std::string suite_attribute_;  // the suite's name, escaped
  std::string last_source_file_;  // the source file of the last test case
  std::string last_source_attribute_;  // and as it was escaped
  std::size_t tests_ = 0;
  std::size_t failures_ = 0;
  std::size_t errors_ = 0;
  std::size_t skipped_ = 0;
  std::string timestamp_;
  Clock::time_point started_ = Clock::now();
  /// The tests that started and have no result yet; a slot is used again by
  /// a later test.
  struct Running {
    bool running = false;
    std::string name;
    Clock::time_point started;
    std::string source_file;
    std::size_t line = 0;
  };
  /// A failed try that ran again, until its test's result.
  struct FailedTry {
    std::size_t number = 0;
    std::string text;    // the failure text and report
    std::string output;  // the log as the file keeps it
    std::optional<std::string> card;
  };
  std::vector<Running> running_;
  /// Per running_ slot (same index), its test's failed tries so far.
  std::vector<std::vector<FailedTry>> tries_;
  std::size_t pass_ = 0;  // runs started
  struct Counts {
    std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
  };
  Counts closed_counts_;  // of the <testsuite>s of finished passes, sealed in file_
  Clock::time_point first_started_ = Clock::now();
  std::size_t opening_room_ = 0;               // of the open <testsuite>'s start (0: none open)
  std::optional<std::uint64_t> shuffle_seed_;  // of the pass
  bool finished_ = false;                      // the run (this pass) has finished
  bool final_ = false;                         // the final document is out: nothing more is published
  IoStatus error_;                             // the report's first error
  /// The hand-off to the rewriting thread, which takes no other lock while
  /// it waits or publishes; taken after mutex_ where both are.
  std::mutex handoff_mutex_;  // guards the members below
  std::condition_variable wake_;
  /// A document a result handed to the rewriting thread to publish.
  std::optional<DocumentFile::Snapshot> handed_;
  bool publishing_ = false;                    // the rewriting thread writes a document
  bool dirty_ = false;                         // test cases in no snapshot yet
  bool stopping_ = false;                      // the rewriting thread is to end
  Clock::time_point next_due_ = Clock::now();  // the earliest next rewrite
  IoStatus publish_error_;                     // the first failed publication
  std::thread rewriter_;
};

}  // namespace runner
