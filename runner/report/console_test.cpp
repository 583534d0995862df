// console_test.cpp - coloured words on the report's sink, the shared console text,
// the formatter factory, and the contract every formatter keeps.
#include <gtest/gtest.h>

#include <functional>

#include "runner/report/console_common.h"
#include "runner/report/console_test_support.h"
#include "runner/report/factory.h"
#include "runner/report/json.h"
#include "runner/report/junit.h"
#include "runner/report/peer_tool.h"
#include "runner/report/pretty.h"
#include "runner/report/terse.h"

namespace runner {
namespace {

using namespace std::chrono_literals;
using testing_support::Screen;
using testing_support::kGreen;
using testing_support::kReset;
using testing_support::test_named;

// Each case checks both the bytes and that the coloured write flushes exactly once, with escapes
// or without.
TEST(ReportSink, ColouredWordOnlyOnATerminalSink) {
  const struct {
    bool terminal;
    std::string expected;
  } cases[] = {
      {false, "ok"},  // a plain sink never shows escapes
      {true, kGreen + "ok" + kReset},
  };
  for (const auto& c : cases) {
    Screen screen = c.terminal ? Screen(testing_support::ansi_description()) : Screen();
    ASSERT_TRUE(screen.out.write_colored("ok", colors::ok).ok());
    EXPECT_EQ(screen.text(), c.expected);
    // One flush, not one each for the colour, the word and the reset.
    EXPECT_EQ(screen.sink.flush_count(), 1u);
  }
}

TEST(ReportSink, EveryPieceIsFlushed) {
  Screen screen;
  ASSERT_TRUE(screen.out.write_text("test a ... ").ok());
  EXPECT_EQ(screen.sink.flush_count(), 1u);
  ASSERT_TRUE(screen.out.write_text("ok\n").ok());
  EXPECT_EQ(screen.sink.flush_count(), 2u);
}

TEST(ReportSink, TerminalThatCannotShowColourStillResets) {
  TerminalDescription desc = testing_support::ansi_description();
  // The expected text has the reset but no colour escape: a colour the terminal cannot show is no
  // error.
  desc.strings.erase("setab");  // colour count 0
  Screen screen(desc);
  ASSERT_TRUE(screen.out.write_colored("FAILED", colors::failed).ok());
  EXPECT_EQ(screen.text(), "FAILED" + kReset);
}

TEST(ReportSink, ColourExpansionFailureStopsTheWrite) {
  TerminalDescription bad_setaf = testing_support::ansi_description();
  // Each description breaks one capability string so that expanding it fails; the bytes written
  // show where the write stopped.
  bad_setaf.strings["setaf"] = "%p1%Q";
  TerminalDescription bad_reset = testing_support::ansi_description();
  bad_reset.strings["sgr0"] = "%+";
  const struct {
    TerminalDescription desc;
    std::string written;
  } cases[] = {
      {bad_setaf, ""},                   // nothing of the word
      {bad_reset, "\x1b[32mok"},         // the word, then the failed reset
  };
  for (const auto& c : cases) {
    Screen screen(c.desc);
    IoStatus status = screen.out.write_colored("ok", colors::ok);
    ASSERT_FALSE(status.ok());
    // A failed expansion comes back as InvalidData, not as an OS error.
    EXPECT_EQ(status.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(screen.text(), c.written);
  }
}

TEST(ReportSink, WithoutTerminalTypeThereIsNoTerminalSink) {
  StringSink sink;
  // With an empty environment no terminal sink is opened, and the coloured word is written plain.
  EXPECT_FALSE(open_terminal_sink(MapEnvironment{}, sink).has_value());
  ASSERT_TRUE(sink.write_colored("ok", colors::ok).ok());
  EXPECT_EQ(sink.str(), "ok");
}

// The bytes of a coloured word, from descriptions in the system's database,
// against what `tput` prints for the same terminal.
TEST(ReportSink, ColouredWordMatchesTput) {
  // Skipped rather than failed where tput is not installed.
  if (!testing_support::peer_available("tput")) GTEST_SKIP() << "tput not installed";
  // "dumb" has no colour and no reset; "xterm-mono" only a reset.
  for (const char* term :
       {"xterm-256color", "xterm", "linux", "screen", "rxvt-unicode", "ansi", "xterm-mono", "dumb"}) {
    StringSink sink;
    std::optional<TerminalSink> out = open_terminal_sink(MapEnvironment{{"TERM", term}}, sink);
    // A missing description is recorded as a failure, and the loop goes on with the other
    // terminals.
    if (!out) {
      ADD_FAILURE() << term << ": description not found";
      continue;
    }
    std::string expected;
    // All four colours go to one sink, and the expected bytes are built in the same order by
    // concatenation.
    for (unsigned color : {colors::failed, colors::ok, colors::ignored, colors::bench}) {
      ASSERT_TRUE(out->write_colored("word", color).ok()) << term;
      const std::string tput = std::string("tput -T ") + term;
      // tput is run with empty input, and its setaf and sgr0 outputs surround the word as
      // write_colored should.
      auto setaf = testing_support::run_peer(tput + " setaf " + std::to_string(color), "");
      auto sgr0 = testing_support::run_peer(tput + " sgr0", "");
      ASSERT_TRUE(setaf && sgr0) << term;
      expected += setaf->output + "word" + sgr0->output;
    }
    EXPECT_EQ(sink.str(), expected) << term;
  }
}

// The third median is not exactly representable as a double; the nearest double is
// 123456789012345680, which truncation keeps, and at 23 characters it gets no padding.
TEST(ConsoleText, BenchSummary) {
  const struct {
    BenchSamples samples;
    std::string expected;
  } cases[] = {
      {{0, 0, 0, 0}, "             0 ns/iter (+/- 0)"},
      {{999, 1000, 0, 0}, "           999 ns/iter (+/- 1,000)"},
      {{123456789012345678.0, 0, 0, 7}, "123,456,789,012,345,680 ns/iter (+/- 0) = 7 MB/s"},  // wider than 14
  };
  for (const auto& c : cases) EXPECT_EQ(bench_summary(c.samples), c.expected);
}

// One case per outcome kind; the bench line starts with the summary's 14-column padding.
TEST(ConsoleText, LogLines) {
  TestDescriptor with_reason = testing_support::ignored_test("t");
  TestDescriptor no_reason = test_named("t");
  no_reason.ignore = true;
  const struct {
    TestDescriptor desc;
    TestOutcome outcome;
    std::optional<Duration> took;
    std::string expected;
  } cases[] = {
      {test_named("t"), TestOutcome::ok(), std::nullopt, "ok t\n"},
      {test_named("t"), TestOutcome::ok(), 250ms, "ok t <0.250s>\n"},
      {test_named("t"), TestOutcome::failed(), 1204ms, "failed t <1.204s>\n"},
      {test_named("t"), TestOutcome::failed_with_message("too slow"), std::nullopt, "failed: too slow t\n"},
      {with_reason, TestOutcome::ignored(), std::nullopt, std::string("ignored: ") + testing_support::kReason + " t\n"},
      {no_reason, TestOutcome::ignored(), std::nullopt, "ignored t\n"},
      {test_named("t"), TestOutcome::time_limit_exceeded(), 2s, "failed (time limit exceeded) t <2.000s>\n"},
      {test_named("t"), TestOutcome::bench_result({5, 1, 0, 0}), std::nullopt, "             5 ns/iter (+/- 1) t\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_line(c.desc, c.outcome, c.took), c.expected);
}

// A failure's note follows its output in the section exactly as if it were
// appended to it: "note: " and the note right after the last byte, with no
// line feed of its own.
TEST(ConsoleText, SectionShowsTheNoteRightAfterTheOutput) {
  // Each case builds the section twice, once with the note apart and once with it joined to the
  // output, and the two must be byte-identical.
  const struct {
    std::string output;
    std::optional<std::string> note;
    std::string block;  // what the section shows between the titles
    const char* why;
  } cases[] = {
      {"out\n", "boom", "\n---- t stdout ----\nout\nnote: boom\n", "after a whole line"},
      {"out", "boom", "\n---- t stdout ----\noutnote: boom\n", "no line feed around it"},
      {"", "boom", "\n---- t stdout ----\nnote: boom\n", "a note alone still has a block"},
      {"", "", "\n---- t stdout ----\nnote: \n", "so does an empty note"},
      {"", std::nullopt, "", "no output and no note: no block"},
      {"cut \xE2\x82", "\x80\xFF", "\n---- t stdout ----\ncut \xEF\xBF\xBDnote: \xEF\xBF\xBD\xEF\xBF\xBD\n",
       "each invalid part is one replacement, as in the joined text"},
  };
  for (const auto& c : cases) {
    StringSink apart;
    // The entry is the descriptor, output, note, try number 0 and no cards; without `failures_of`
    // the output is shown whole.
    ASSERT_TRUE(write_section(apart, "failures", {{test_named("t"), c.output, c.note, 0, {}}}).ok());
    EXPECT_EQ(apart.str(), "\nfailures:\n" + c.block + "\nfailures:\n    t\n") << c.why;
    // Without a note there is no joined form to compare.
    if (!c.note) continue;
    StringSink joined;
    ASSERT_TRUE(write_section(joined, "failures", {{test_named("t"), c.output + "note: " + *c.note, {}, 0, {}}}).ok());
    EXPECT_EQ(apart.str(), joined.str()) << c.why;
  }
}

// The line after the result line with retries on: each flaky test in the
// order of its result, with the cards it failed on and the one it passed on.
TEST(ConsoleText, FlakyLineNamesTriesAndCards) {
  using Cards = std::vector<std::string>;
  const struct {
    bool retries;
    std::vector<FlakyTest> flaky;
    std::string expected;
    const char* why;
  } cases[] = {
      {false, {{"a", 2, {}, std::nullopt}}, "", "no line without retries"},
      {true, {}, "flaky: 0 tests\n\n", "none flaky"},
      {true, {{"a", 2, {}, std::nullopt}}, "flaky: 1 test: a (try 2)\n\n", "no cards"},
      {true, {{"a", 2, Cards{"0"}, std::nullopt}}, "flaky: 1 test: a (try 2: failed on card 0)\n\n",
       "a failed card only"},
      {true, {{"a", 2, {}, "1"}}, "flaky: 1 test: a (try 2: passed on card 1)\n\n", "the passing card only"},
      {true, {{"a", 2, Cards{"0"}, "1"}}, "flaky: 1 test: a (try 2: failed on card 0, passed on card 1)\n\n",
       "one card each"},
      {true, {{"a", 3, Cards{"k0", "k1"}, "k2"}},
       "flaky: 1 test: a (try 3: failed on cards k0 and k1, passed on card k2)\n\n", "two failed cards"},
      {true, {{"a", 4, Cards{"0", "1", "2"}, "3"}},
       "flaky: 1 test: a (try 4: failed on cards 0, 1 and 2, passed on card 3)\n\n", "three failed cards"},
      {true, {{"a", 3, Cards{"0", "0"}, "0"}},
       "flaky: 1 test: a (try 3: failed on cards 0 and 0, passed on card 0)\n\n",
       "a one-card pool: the same card each try"},
      {true, {{"z", 2, {}, std::nullopt}, {"b", 3, Cards{"1"}, "0"}},
       "flaky: 2 tests: z (try 2); b (try 3: failed on card 1, passed on card 0)\n\n", "in result order"},
  };
  // A fresh state per case, so only `retries` and the flaky list differ.
  for (const auto& c : cases) {
    RunState state;
    state.retries = c.retries;
    state.flaky_tests = c.flaky;
    StringSink out;
    ASSERT_TRUE(write_flaky_line(out, state).ok()) << c.why;
    EXPECT_EQ(out.str(), c.expected) << c.why;
  }
}

// A failure's long log shows its end alone, from a line's start, after the
// line that says how much was left out and where more of it is; with
// retries each try's log too, and a passing test's log in full.
TEST(ConsoleText, AFailuresLongLogShowsItsLast64KiB) {
  // Numbered lines until the log passes 200,000 bytes, then a last line without a line feed.
  std::string log;
  for (int i = 0; log.size() < 200'000; ++i) log += "line " + std::to_string(i) + " of the runner's log\n";
  log += "the last line, without a line feed";
  // The expected cut takes the tail to be 64 KiB: the first line starting after the point 64 KiB
  // before the end.
  const std::size_t line_start = log.find('\n', log.size() - (64u << 10)) + 1;
  const std::string shown = log.substr(line_start);
  // The left-out count is the offset of that line's start, since the dropped part of the first
  // partial line counts too.
  const std::string left_out = "[... " + std::to_string(line_start) + " bytes of the log left out";
  for (const bool retries : {false, true}) {
    RunState state;
    state.failed = 1;
    state.retries = retries;
    // With retries the same log appears twice, as try 1 and as the final failure on try 2.
    state.failures.push_back({test_named("t"), log, std::nullopt, retries ? 2u : 0u, {}});
    if (retries) state.failed_tries.push_back({test_named("t"), log, std::nullopt, 1, {}});
    for (const std::optional<std::string>& file : {std::optional<std::string>(), std::optional<std::string>("r.xml")}) {
      state.log_report_file = file;
      StringSink out;
      ASSERT_TRUE(write_failures_section(out, state, false).ok());
      const std::string block =
          left_out + (file ? "; see the report file r.xml ...]\n" : " ...]\n") + shown + "\n";
      // The left-out line and the shown end must follow a title line directly.
      EXPECT_NE(out.str().find(" ----\n" + block), std::string::npos) << out.str().substr(0, 300);
      // The start of the log must not appear anywhere.
      EXPECT_EQ(out.str().find(log.substr(0, 100)), std::string::npos);
      // One tail per block plus under 1000 bytes of titles, names and left-out lines.
      EXPECT_LT(out.str().size(), (64u << 10) * (retries ? 2 : 1) + 1000);
    }
  }
  StringSink successes;
  // A section without a run of failures shows the log in full.
  ASSERT_TRUE(write_section(successes, "successes", {{test_named("t"), log, std::nullopt, 0, {}}}).ok());
  EXPECT_NE(successes.str().find(log), std::string::npos) << "a section of passes shows it all";
}

TEST(Factory, BuildsTheFormatterOfEachFormat) {
  Screen screen;
  // The null pointer argument only carries the type T to test against.
  auto is_a = [&](ReportFormat format, auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    return dynamic_cast<T*>(make_formatter(format, screen.out, false, std::nullopt).get()) != nullptr;
  };
  EXPECT_TRUE(is_a(ReportFormat::Pretty, static_cast<PrettyReportFormatter*>(nullptr)));
  EXPECT_TRUE(is_a(ReportFormat::Terse, static_cast<TerseReportFormatter*>(nullptr)));
  EXPECT_TRUE(is_a(ReportFormat::Json, static_cast<JsonReportFormatter*>(nullptr)));
  EXPECT_TRUE(is_a(ReportFormat::Junit, static_cast<JunitReportFormatter*>(nullptr)));
}

// A sink that fails every write and flush once `limit` bytes were taken, and
// counts the calls made after the first failure.
class CutSink final : public ByteSink {
 public:
  explicit CutSink(std::size_t limit) : limit_(limit) {}
  // A write that would pass the limit fails whole and nothing of it is kept; an empty write never
  // fails before the first failure.
  IoStatus write(std::string_view bytes) override {
    if (failed_) return after_failure();
    if (data_.size() + bytes.size() > limit_) return fail();
    data_.append(bytes);
    return {};
  }
  // Flushing fails only after a write has failed.
  IoStatus flush() override { return failed_ ? after_failure() : IoStatus(); }
  std::size_t calls_after_failure() const { return calls_after_failure_; }
  bool failed() const { return failed_; }
  std::size_t size() const { return data_.size(); }

 private:
  IoStatus fail() {
    failed_ = true;
    return IoError::os(28);  // ENOSPC: a full disk
  }
  // Every call after the first failure is counted; the contract test requires none.
  IoStatus after_failure() {
    ++calls_after_failure_;
    return IoError::os(28);
  }
  std::string data_;
  std::size_t limit_;
  bool failed_ = false;
  std::size_t calls_after_failure_ = 0;
};

// A run of two results with time reporting, stopping at the first error as the
// run driver does. Returns that error, if any. With `retries`, the first
// test fails a try on a card, then fails again on another.
std::optional<IoError> drive_run(ReportFormatter& f, bool retries = false) {
  RunState state;
  state.display_output = true;
  state.retries = retries;
  // Turns a status into the error to return, or nothing when it succeeded.
  auto check = [](const IoStatus& s) { return s.ok() ? std::nullopt : std::optional<IoError>(s.error()); };
  // Seed 7 lets formats that show a shuffle seed write it.
  if (auto e = check(f.on_run_start(2, 7))) return e;
  state.total = 2;
  const TestDescriptor a = test_named("a");
  const TestDescriptor b = testing_support::ignored_test("b");
  if (auto e = check(f.on_test_start(a))) return e;
  // A timeout warning is sent for the first test before its result.
  if (auto e = check(f.on_test_timeout(a))) return e;
  if (retries) {
    // The first try fails with a message on card "0" and is marked retried.
    TestCompletion tried{0, a, testing_support::on_try(TestOutcome::failed("no reply"), 1, "0"), 600ms, "first\n"};
    tried.retried = true;
    // Each event reaches the formatter before the state records it, as in the run driver.
    if (auto e = check(f.on_test_retried(a, tried.outcome, tried.exec_time, tried.output, state))) return e;
    state.record_retried(std::move(tried));
  }
  TestCompletion failed{0, a, TestOutcome::failed(), 1204ms, "out\n"};
  // With retries the final result is a failure on try 2 on card "1".
  if (retries) failed.outcome = testing_support::on_try(TestOutcome::failed(), 2, "1");
  if (auto e = check(f.on_test_result(a, failed.outcome, failed.exec_time, failed.output, state))) return e;
  state.record(std::move(failed));
  if (auto e = check(f.on_test_start(b))) return e;
  if (auto e = check(f.on_test_result(b, TestOutcome::ignored(), std::nullopt, "", state))) return e;
  state.record({1, b, TestOutcome::ignored(), std::nullopt, {}});
  // The run duration is set before finishing so time-reporting formats write it.
  state.exec_time = 2s;
  IoResult<bool> finished = f.on_run_finish(state);
  // Only an error matters here; the verdict itself is not checked.
  if (!finished) return finished.error();
  return std::nullopt;
}

struct FormatCase {
  const char* name;
  ReportFormat format;
  bool terminal;
};

// Pretty and terse run both plain and on a terminal; json and junit only plain.
const FormatCase kFormats[] = {
    {"pretty", ReportFormat::Pretty, false}, {"pretty on a terminal", ReportFormat::Pretty, true},
    {"terse", ReportFormat::Terse, false},   {"terse on a terminal", ReportFormat::Terse, true},
    {"json", ReportFormat::Json, false},     {"junit", ReportFormat::Junit, false},
};

std::unique_ptr<ReportFormatter> build(const FormatCase& c, ByteSink& out, bool multithreaded) {
  // TimeOptions{} turns on time reporting with default limits.
  return make_formatter(c.format, out, multithreaded, TimeOptions{});
}

/// `sink` itself, or a terminal sink over it for a case on a terminal.
struct CaseOutput {
  CaseOutput(const FormatCase& c, ByteSink& sink) : out(sink) {
    // `out` first refers to the plain sink; in a terminal case it is pointed at the terminal held
    // in `terminal`, which lives as long as this object.
    if (c.terminal) out = terminal.emplace(TerminalOutput(testing_support::ansi_description(), sink));
  }
  std::optional<TerminalSink> terminal;
  std::reference_wrapper<ByteSink> out;
};

// A run of zero tests must finish without error and report success in every format, single- and
// multithreaded.
TEST(FormatterContract, ZeroTestRunSucceeds) {
  for (const FormatCase& c : kFormats) {
    for (bool multithreaded : {false, true}) {
      Screen screen = c.terminal ? Screen(testing_support::ansi_description()) : Screen();
      auto f = build(c, screen.out, multithreaded);
      RunState state;
      state.exec_time = 1ms;
      ASSERT_TRUE(f->on_run_start(0, std::nullopt).ok()) << c.name;
      IoResult<bool> finished = f->on_run_finish(state);
      ASSERT_TRUE(finished.ok()) << c.name;
      EXPECT_TRUE(finished.value()) << c.name;
    }
  }
}

// The verdict of every format is "nothing failed": a time-limit failure counts
// as a failure, an ignored test does not.
TEST(FormatterContract, VerdictIsWhetherNothingFailed) {
  const struct {
    TestOutcome outcome;
    bool ignored;
    bool succeeded;
  } outcomes[] = {
      {TestOutcome::ok(), false, true},
      {TestOutcome::ignored(), true, true},
      {TestOutcome::failed(), false, false},
      {TestOutcome::failed_with_message("boom"), false, false},
      {TestOutcome::time_limit_exceeded(), false, false},
  };
  for (const FormatCase& c : kFormats) {
    for (const auto& o : outcomes) {
      Screen screen = c.terminal ? Screen(testing_support::ansi_description()) : Screen();
      auto f = build(c, screen.out, false);
      RunState state;
      ASSERT_TRUE(f->on_run_start(1, std::nullopt).ok()) << c.name;
      state.total = 1;
      const TestDescriptor desc = o.ignored ? testing_support::ignored_test("t") : test_named("t");
      // Reports the single test's start and result, then the state records it.
      testing_support::report(*f, state, desc, o.outcome, "out\n", 5ms);
      state.exec_time = 5ms;
      IoResult<bool> finished = f->on_run_finish(state);
      ASSERT_TRUE(finished.ok()) << c.name;
      // The kind is cast to int so that it can be streamed into the failure message.
      EXPECT_EQ(finished.value(), o.succeeded) << c.name << ", outcome " << static_cast<int>(o.outcome.kind);
    }
  }
}

// Cut the output at every byte of a full run, with retries and without:
// the first failing write must come back as the error, and nothing may be
// written after it.
TEST(FormatterContract, WriteErrorStopsAtOnceAndIsReturned) {
  for (const FormatCase& c : kFormats) {
    for (bool multithreaded : {false, true}) {
      for (bool retries : {false, true}) {
        // A first run on an unlimited sink measures the full output, which bounds the limits tried
        // below.
        std::size_t full = 0;
        {
          CutSink unlimited(SIZE_MAX);
          CaseOutput out(c, unlimited);
          auto f = build(c, out.out, multithreaded);
          ASSERT_FALSE(drive_run(*f, retries).has_value()) << c.name;
          full = unlimited.size();
        }
        // Each limit below the full size must hit a failing write somewhere in the run, so every
        // one of them must return an error.
        for (std::size_t limit = 0; limit < full; ++limit) {
          CutSink sink(limit);
          CaseOutput out(c, sink);
          auto f = build(c, out.out, multithreaded);
          std::optional<IoError> error = drive_run(*f, retries);
          ASSERT_TRUE(error.has_value()) << c.name << " cut at " << limit << ", retries " << retries;
          // The returned error must be the sink's own, not a different one.
          EXPECT_EQ(*error, IoError::os(28)) << c.name << " cut at " << limit << ", retries " << retries;
          EXPECT_TRUE(sink.failed());
          // Nothing, not even a flush, may reach the sink after its first failure.
          EXPECT_EQ(sink.calls_after_failure(), 0u) << c.name << " cut at " << limit << ", retries " << retries;
        }
      }
    }
  }
}

// With retries the verdict is still whether nothing failed: a flaky pass
// passes, unless QEL_TEST_FLAKY=fail made it a failure; a run that
// failed a try and then passed passes.
TEST(FormatterContract, VerdictAfterRetriedTries) {
  using testing_support::on_try;
  const struct {
    TestOutcome result;
    bool succeeded;
    const char* why;
  } cases[] = {
      {testing_support::flaky_pass(2, "1"), true, "passed on the second try"},
      {testing_support::flaky_pass_counted_failed(2), false, "QEL_TEST_FLAKY=fail"},
      {on_try(TestOutcome::failed(), 2, "1"), false, "failed both tries"},
      {on_try(TestOutcome::time_limit_exceeded(), 2), false, "over the limit both tries"},
  };
  for (const FormatCase& c : kFormats) {
    for (const auto& o : cases) {
      Screen screen = c.terminal ? Screen(testing_support::ansi_description()) : Screen();
      auto f = build(c, screen.out, false);
      RunState state;
      state.retries = true;
      ASSERT_TRUE(f->on_run_start(1, std::nullopt).ok()) << c.name;
      state.total = 1;
      const TestDescriptor desc = test_named("t");
      ASSERT_TRUE(f->on_test_start(desc).ok());
      // Every case starts with a failed first try on card "0" before its final result.
      testing_support::report_retried(*f, state, desc, on_try(TestOutcome::failed(), 1, "0"), "out\n", 5ms);
      testing_support::report_result(*f, state, desc, o.result, "out\n", 5ms);
      state.exec_time = 10ms;
      IoResult<bool> finished = f->on_run_finish(state);
      ASSERT_TRUE(finished.ok()) << c.name;
      EXPECT_EQ(finished.value(), o.succeeded) << c.name << ", " << o.why;
    }
  }
}

}  // namespace
}  // namespace runner
