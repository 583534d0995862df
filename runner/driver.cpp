// driver.cpp - from arguments to help, a listing or a run: planning, running, the exit status.
#include "runner/driver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

#include "runner/cli/command_line.h"
#include "runner/cli/environment_settings.h"
#include "runner/cli/shard_settings.h"
#include "runner/log_file.h"
#include "runner/progress.h"
#include "runner/report/console_common.h"
#include "runner/report/factory.h"
#include "runner/report_files.h"
#include "runner/run_description.h"
#include "runner/runtime/capture.h"
#include "runner/runtime/child_groups.h"
#include "runner/runtime/child_process.h"
#include "runner/runtime/child_settings.h"
#include "runner/runtime/ending_signals.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/stack_guard.h"
#include "runner/runtime/startup.h"
#include "runner/runtime/terminate.h"
#include "runner/scheduler.h"
#include "runner/selection.h"
#include "runner/term/color_choice.h"
#include "runner/term/status_line.h"

namespace runner {

namespace {

constexpr int kFailureStatus = 101;

ByteSink& stderr_sink() {
  static FdSink* sink = new FdSink(STDERR_FILENO);
  return *sink;
}

// Where the pieces of a run or a listing go.
struct Io {
  const Environment& env;
  ByteSink& out;
  ByteSink& err;
};

// Every colour a console report can ask for.
constexpr unsigned kReportColors[] = {colors::ok, colors::failed, colors::ignored, colors::bench,
                                      colors::time_warn, colors::time_critical};

IoStatus list_tests(const RunSettings& settings, std::vector<TestEntry> entries, const Io& io) {
  std::unique_ptr<ReportFormatter> formatter =
      make_formatter(listing_format(settings.format), io.out, false, std::nullopt);
  IoResult<std::unique_ptr<FdSink>> log = open_log_file(settings);
  if (!log) return log.error();
  return list_entries(settings, std::move(entries), *formatter, log.value().get());
}

// The tests of a run in the order they run, and its benchmarks.
struct RunPlan {
  std::vector<NumberedEntry> tests;
  std::vector<NumberedEntry> benchmarks;
  std::size_t total = 0;         // selected tests and benchmarks
  std::size_t filtered_out = 0;  // catalogue entries not selected
  std::optional<std::uint64_t> shuffle_seed;
  /// Filters, skip patterns or a rerun left nothing of a catalogue that has
  /// tests, in any shard.
  bool filters_matched_nothing = false;
  /// Selected tests of every shard, when this run's shard got none of them.
  std::size_t left_to_other_shards = 0;
};

// Selects the entries, numbers them in selected order and puts the tests in
// their running order.
RunPlan plan_run(const RunSettings& settings, std::vector<TestEntry> entries) {
  RunPlan plan;
  const std::size_t catalogue_size = entries.size();
  RunSettings all_shards = settings;
  all_shards.shard.reset();
  std::vector<TestEntry> selected = select_entries(all_shards, std::move(entries));
  plan.filters_matched_nothing =
      selected.empty() && catalogue_size > 0 && (!settings.filters.empty() || !settings.skip.empty() || settings.rerun);
  const std::size_t all_shards_selected = selected.size();
  if (settings.shard) selected = keep_shard(*settings.shard, settings.durations, std::move(selected));
  if (selected.empty()) plan.left_to_other_shards = all_shards_selected;
  if (!settings.run_benchmarks) selected = convert_benchmarks(std::move(selected));
  plan.total = selected.size();
  plan.filtered_out = catalogue_size - plan.total;
  for (std::size_t id = 0; id < selected.size(); ++id) {
    auto& list = selected[id].body.kind == EntryKind::Benchmark ? plan.benchmarks : plan.tests;
    list.push_back(NumberedEntry{id, std::make_shared<const TestEntry>(std::move(selected[id]))});
  }
  plan.shuffle_seed = choose_shuffle_seed(settings);
  const auto name_of = [](const NumberedEntry& test) -> std::string_view { return test.entry->desc.name; };
  if (plan.shuffle_seed) {
    shuffle_by_name(*plan.shuffle_seed, plan.tests, name_of);
  } else if (settings.durations) {
    order_longest_first(*settings.durations, plan.tests, name_of);
  }
  return plan;
}

// A typo in a filter would otherwise run nothing without a word. A warning
// only: the run and its status stay as they are.
void warn_nothing_selected(std::size_t catalogue_size, ByteSink& err) {
  (void)err.write("warning: no test selected: the filters, skip patterns and options leave none of the " +
                  std::to_string(catalogue_size) + (catalogue_size == 1 ? " test\n" : " tests\n"));
}

// A shard that gets nothing runs nothing, as a filter that selects nothing
// does: the same warning line, naming the shard (its index as set, from 0).
void warn_empty_shard(const Shard& shard, std::size_t selected, ByteSink& err) {
  (void)err.write("warning: no test selected: shard " + std::to_string(shard.index) + " of " +
                  std::to_string(shard.total) + " (counted from 0) gets none of the " + std::to_string(selected) +
                  (selected == 1 ? " selected test\n" : " selected tests\n"));
}

// The why of a rerun that selects nothing since its file holds no test to
// run again, in the same warning line.
void warn_nothing_to_rerun(const RerunSelection& rerun, ByteSink& err) {
  (void)err.write("warning: no test selected: " + std::string(kRerunVar) + "'s file `" + shown_value(rerun.path) +
                  "` holds no failed or interrupted test\n");
}

// The warning of a plan that runs nothing, if any.
void warn_empty_plan(const RunSettings& settings, const RunPlan& plan, ByteSink& err) {
  if (plan.filters_matched_nothing && settings.rerun && settings.rerun->names.empty()) {
    warn_nothing_to_rerun(*settings.rerun, err);
  } else if (plan.filters_matched_nothing) {
    warn_nothing_selected(plan.filtered_out, err);
  } else if (settings.shard && plan.left_to_other_shards > 0) {
    warn_empty_shard(*settings.shard, plan.left_to_other_shards, err);
  }
}

// Standard error during a run, which the driver's thread, the progress
// monitor's and the one that stops the run on a signal all write to: one
// write at a time. Once the interrupted run is reported, no heartbeat follows.
class RunErr final : public ByteSink {
 public:
  explicit RunErr(ByteSink& err) : err_(err) {}
  IoStatus write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    return err_.write(bytes);
  }
  IoStatus flush() override {
    std::lock_guard lock(mutex_);
    return err_.flush();
  }
  void heartbeat(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!interrupted_) (void)err_.write_text(line);
  }
  void interrupted(const std::string& text) {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    (void)err_.write_text(text);
  }

 private:
  ByteSink& err_;
  std::mutex mutex_;
  bool interrupted_ = false;
};

// What shows a run's progress while it runs: its board, the status line at
// a terminal (when there is one) and standard error for the heartbeat.
struct Progress {
  RunBoard& board;
  StatusLineSink* status;
  RunErr& err;
};

// What runs a plan: the report, the log file and the scheduler's settings.
struct RunTools {
  ReportFormatter& formatter;
  ByteSink* log;
  ByteSink* warnings;  // a test that gets no thread of its own is announced here
  std::size_t workers;
  std::size_t stack_size;
  std::chrono::steady_clock::time_point started;
  const Progress& progress;
};

// The progress monitor of one run, shown from its start until its tests and
// benchmarks are done; then the status line is erased, whichever way the
// run leaves.
class ProgressShown {
 public:
  ProgressShown(const RunSettings& settings, const DriverConfig& config, const Progress& progress,
                std::chrono::steady_clock::time_point started)
      : status_(progress.status), monitor_(progress.board, options(settings, config, progress), started) {}
  ~ProgressShown() { (void)finish(); }
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;

  // Stops the monitor and erases the line: the error of the erase.
  IoStatus finish() {
    monitor_.stop();
    StatusLineSink* status = std::exchange(status_, nullptr);
    return status != nullptr ? status->erase() : IoStatus();
  }

 private:
  static ProgressMonitor::Options options(const RunSettings& settings, const DriverConfig& config,
                                          const Progress& progress) {
    ProgressMonitor::Options options;
    StatusLineSink* status = progress.status;
    if (status != nullptr) {
      options.redraw = [status](const RunSnapshot& run) {
        (void)status->draw([&run](std::size_t columns) { return status_text(run, columns); });
      };
      options.erase = [status] { (void)status->erase(); };
      options.first_redraw = config.status_first_draw;
      options.redraw_period = config.status_redraw_period;
      // What else writes to the terminal: tests without capture, and runners
      // whose output is not captured, unless it all goes to a standard
      // error that is no terminal.
      const bool err_is_tty = config.err == nullptr && ::isatty(STDERR_FILENO) == 1;
      const bool no_capture = settings.no_capture;
      const bool runners_on_stdout = child_settings().output == ChildOutput::Inherit;
      options.shared = [no_capture, runners_on_stdout, err_is_tty] {
        return no_capture || ((runners_on_stdout || err_is_tty) && children_sharing_streams() > 0);
      };
    }
    if (settings.heartbeat) {
      options.heartbeat = *settings.heartbeat;
      options.write_heartbeat = [status, &err = progress.err](const std::string& line) {
        // Standard error is likely the status line's terminal too.
        if (status != nullptr) (void)status->erase();
        err.heartbeat(line);
      };
    }
    return options;
  }
  StatusLineSink* status_;
  ProgressMonitor monitor_;
};

// From on_run_start to on_run_finish, counted into `state`. Its value is
// on_run_finish's verdict, and whether fail-fast stopped the run.
struct RunEnd {
  bool passed = false;
  bool stopped = false;
};
IoResult<RunEnd> execute_run(const RunSettings& settings, RunPlan plan, const RunTools& tools,
                             const DriverConfig& config, RunState& state) {
  state.display_output = settings.show_output;
  state.filtered_out = plan.filtered_out;
  state.total = plan.total;
  state.retries = settings.retry.retries > 0;
  state.log_report_file = settings.report_files.log_file();
  if (IoStatus s = tools.formatter.on_run_start(state.total, plan.shuffle_seed); !s) return s.error();

  SchedulerOptions options;
  options.workers = tools.workers;
  options.warning_period = config.warning_period;
  options.force_ignore = !settings.run_tests;
  options.fail_fast = settings.fail_fast;
  options.test = TestRunOptions{!settings.no_capture, settings.time_options, settings.retry};
  options.stack_size = tools.stack_size;
  options.spawn_fault = config.spawn_fault;
  options.log = tools.log;
  options.warnings = tools.warnings;
  options.board = &tools.progress.board;

  tools.progress.board.begin(state.total, state.filtered_out, tools.started);
  ProgressShown shown(settings, config, tools.progress, tools.started);
  TestScheduler scheduler(tools.formatter, state, std::move(options));
  IoResult<bool> stopped = scheduler.run_tests(std::move(plan.tests));
  if (!stopped) return stopped.error();
  if (!stopped.value()) {
    if (IoStatus s = scheduler.run_benchmarks(std::move(plan.benchmarks)); !s) return s.error();
  }
  if (IoStatus s = shown.finish(); !s) return s.error();
  state.exec_time = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - tools.started);
  if (!settings.fail_fast && !state.invariant_holds()) {
    fail("internal error: passed + failed + ignored + measured != total (" +
         std::to_string(state.passed) + " + " + std::to_string(state.failed) + " + " +
         std::to_string(state.ignored) + " + " + std::to_string(state.measured) +
         " != " + std::to_string(state.total) + ")");
  }
  IoResult<bool> finished = tools.formatter.on_run_finish(state);
  if (!finished) return finished.error();
  return RunEnd{finished.value(), stopped.value()};
}

// What the run says when SIGINT, SIGTERM, SIGHUP (or another ending signal)
// stops it, before the runners are ended, for as long as this lives: on
// standard error where it stopped, the `interrupted` event as the last line
// of the JSON stream and file, and the JUnit file completed. The hook goes on
// every way out of the run, a failure stop's unwinding included, so no
// signal reaches what is gone.
class InterruptReport {
 public:
  InterruptReport(ReportFiles& files, const RunBoard& board, RunErr& err) : files_(files), board_(board), err_(err) {
    set_ending_signal_hook([this](int signal) { report(signal); });
  }
  ~InterruptReport() { set_ending_signal_hook({}); }
  InterruptReport(const InterruptReport&) = delete;
  InterruptReport& operator=(const InterruptReport&) = delete;

  // The console's status line and JSON stream of the run under way (null: none).
  void show_in(StatusLineSink* status, JsonReportFormatter* stream) {
    std::lock_guard lock(mutex_);
    status_ = status;
    stream_ = stream;
  }

 private:
  // How long the signal's thread waits for a line being written: a terminal
  // or pipe that takes nothing must not keep the runners from being ended.
  static constexpr std::chrono::milliseconds kPatience{1000};

  void report(int signal) {
    std::lock_guard lock(mutex_);
    const RunSnapshot run = board_.snapshot();
    if (status_ != nullptr) (void)status_->close(kPatience);
    err_.interrupted(interrupted_text(signal, run));
    InterruptedRun event{signal, {}, run.passed, run.failed, run.ignored, run.measured, run.filtered_out, run.elapsed};
    for (const RunningTest& test : run.running) event.running.push_back(test.name);
    if (stream_ != nullptr) (void)stream_->write_interrupted(event, kPatience);
    (void)files_.end_json_after_signal(event, kPatience);
    (void)files_.complete_after_signal(signal);
  }

  ReportFiles& files_;
  const RunBoard& board_;
  RunErr& err_;
  std::mutex mutex_;
  StatusLineSink* status_ = nullptr;
  JsonReportFormatter* stream_ = nullptr;
};

// The console's part of one run, shown to the interrupt report while it lives.
class ShownOnInterrupt {
 public:
  ShownOnInterrupt(InterruptReport& report, StatusLineSink* status, ReportFormatter& console) : report_(report) {
    report_.show_in(status, dynamic_cast<JsonReportFormatter*>(&console));
  }
  ~ShownOnInterrupt() { report_.show_in(nullptr, nullptr); }
  ShownOnInterrupt(const ShownOnInterrupt&) = delete;
  ShownOnInterrupt& operator=(const ShownOnInterrupt&) = delete;

 private:
  InterruptReport& report_;
};

// What a soak (QEL_TEST_REPEAT) tells after its last pass: every test that
// failed in a pass, in the order of its first failure, with how many passes
// it failed and the cards its failed tries held (not the card of a last try
// that passed, which QEL_TEST_FLAKY=fail counts as a failure).
class SoakTally {
 public:
  void count(const RunState& state, bool passed) {
    ++passes_;
    failed_passes_ += !passed;
    std::vector<std::string_view> counted;  // a test counts once a pass
    for (const auto* list : {&state.failures, &state.time_failures}) {
      for (const TestWithOutput& entry : *list) {
        Failed& test = named(entry.desc.name);
        if (std::find(counted.begin(), counted.end(), entry.desc.name) == counted.end()) {
          ++test.passes;
          counted.push_back(entry.desc.name);
        }
        for (const TestWithOutput& tried : state.failed_tries) {
          if (tried.desc.name == entry.desc.name) add_card(test, tried.card);
        }
        const auto flaky = [&](const FlakyTest& t) { return t.name == entry.desc.name; };
        if (std::none_of(state.flaky_tests.begin(), state.flaky_tests.end(), flaky)) add_card(test, entry.card);
      }
    }
  }

  bool any_failed() const { return failed_passes_ > 0; }

  std::string text() const {
    std::string out = "soak: " + std::to_string(passes_) + (passes_ == 1 ? " pass, " : " passes, ");
    out += failed_passes_ == 0 ? std::string("none") : std::to_string(failed_passes_);
    out += " with a failure\n";
    for (const Failed& test : tests_) {
      out += "    " + test.name + ": failed " + std::to_string(test.passes) + " of " + std::to_string(passes_) +
             (passes_ == 1 ? " pass" : " passes");
      if (!test.cards.empty()) out += ", on " + card_list(test.cards);
      out += "\n";
    }
    return out + "\n";
  }

 private:
  struct Failed {
    std::string name;
    std::size_t passes = 0;
    std::vector<std::string> cards;  // in the order they first failed
  };
  Failed& named(const std::string& name) {
    for (Failed& test : tests_) {
      if (test.name == name) return test;
    }
    return tests_.emplace_back(Failed{name, 0, {}});
  }
  static void add_card(Failed& test, const std::optional<std::string>& card) {
    if (card && std::find(test.cards.begin(), test.cards.end(), *card) == test.cards.end()) {
      test.cards.push_back(*card);
    }
  }
  std::size_t passes_ = 0;
  std::size_t failed_passes_ = 0;
  std::vector<Failed> tests_;
};

// The line before each pass of a soak but the first.
std::string pass_header(const RepeatSettings& repeat, std::size_t pass) {
  return "soak: pass " + std::to_string(pass) + " of " + (repeat.until_fail ? "at most " : "") +
         std::to_string(repeat.passes) + (repeat.until_fail ? " (until a pass fails)\n" : "\n");
}

// What reports a run beside its console report.
struct RunReporting {
  ReportFiles& files;
  RunBoard& board;
  RunErr& err;
  InterruptReport& interrupts;
};

// The run sequence, from building the formatter to on_run_finish, once or,
// in a soak, once per pass. Its value is whether every pass passed.
IoResult<bool> run_tests(const RunSettings& settings, std::vector<TestEntry> entries, const Io& io,
                         const DriverConfig& config, const RunReporting& reporting) {
  // The report's sink, chosen once: at a terminal, for a console report, the
  // status line's (when the description can draw one); over the terminal
  // description when colour is wanted and one is found; else standard output
  // as it is. A report that neither colours nor has a status line never
  // reads a description.
  const bool tty = config.stdout_is_tty.value_or(::isatty(STDOUT_FILENO) == 1);
  std::unique_ptr<StatusLineSink> status;
  if (settings.progress && tty && !is_machine_format(settings.format)) {
    status = open_status_line(io.env, io.out, config.out == nullptr ? STDOUT_FILENO : -1);
  }
  ByteSink& terminal_out = status ? status->base() : io.out;
  const ReportColorRequest colour{settings.color, settings.no_capture, tty, is_machine_format(settings.format),
                                  kReportColors};
  std::optional<TerminalSink> terminal = open_report_color_sink(colour, io.env, terminal_out, io.err);
  if (status && terminal) status->write_through(*terminal);
  ByteSink& out = status ? static_cast<ByteSink&>(*status) : terminal ? static_cast<ByteSink&>(*terminal) : io.out;
  const Progress progress{reporting.board, status.get(), reporting.err};
  // Read once: without a setting it asks the system (affinity, cgroup quota).
  const std::size_t workers = effective_thread_count(settings);
  IoResult<std::unique_ptr<FdSink>> log = open_log_file(settings);
  if (!log) return log.error();
  const std::size_t stack_size = config.stack_size ? *config.stack_size : settings.test_stack_size;
  const RepeatSettings& repeat = settings.repeat;
  const bool soak = repeat.passes > 1;
  SoakTally tally;
  for (std::size_t pass = 1; pass <= repeat.passes; ++pass) {
    // Each pass is a whole run of its own in every format: a console report
    // of its own, and the files' next run.
    if (pass > 1 && !is_machine_format(settings.format)) {
      if (IoStatus s = out.write_text(pass_header(repeat, pass)); !s) return s.error();
    }
    std::unique_ptr<ReportFormatter> console_report =
        make_formatter(settings.format, out, workers > 1, settings.time_options);
    ReportFormatter& formatter = reporting.files.around(*console_report);
    const ShownOnInterrupt shown(reporting.interrupts, status.get(), *console_report);
    const auto started = std::chrono::steady_clock::now();
    RunPlan plan = plan_run(settings, pass < repeat.passes ? entries : std::move(entries));
    if (pass == 1) warn_empty_plan(settings, plan, io.err);
    RunState state;
    IoResult<RunEnd> end = execute_run(
        settings, std::move(plan),
        RunTools{formatter, log.value().get(), &io.err, workers, stack_size, started, progress}, config, state);
    if (!end) return end.error();
    if (!soak) return end.value().passed;
    tally.count(state, end.value().passed);
    // Tests that fail-fast abandoned still run: no pass can follow.
    if (end.value().stopped || (repeat.until_fail && !end.value().passed)) break;
  }
  if (IoStatus s = reporting.files.complete(); !s) return s.error();
  // Beside a report for machines on standard output, the tally is for people.
  ByteSink& tally_sink = is_machine_format(settings.format) ? io.err : out;
  if (IoStatus s = tally_sink.write_text(tally.text()); !s) return s.error();
  return !tally.any_failed();
}

int report_io_error(ByteSink& err, const IoError& error) {
  (void)err.write("error: io error when listing tests: " + error.debug() + "\n");
  return kFailureStatus;
}

// Arguments as a failure report shows them: printable ASCII as is, every
// other byte as \xNN.
std::string escape_bytes(const std::string& arg) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : arg) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out + "\"";
}

void flush_standard_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Every way the process ends from here: the child processes that tests
// started and that still run go first (a grace period after SIGTERM, then
// SIGKILL), so none outlives the run.
[[noreturn]] void end_process(int status) {
  flush_standard_streams();
  end_child_groups(child_settings().grace);
  std::_Exit(status);
}

// The runners' settings for the launches: runners' output keeps out of a
// report for machines on standard output.
void publish_runner_settings(const RunSettings& settings) {
  ChildSettings child = settings.child;
  child.output = child_output_routing(child.output, is_machine_format(settings.format), !settings.no_capture);
  publish_child_settings(child);
}

// A run from the report files on: its exit status.
int run_with_files(const RunSettings& settings, std::string_view program, std::vector<TestEntry> entries, const Io& io,
                   const DriverConfig& config) {
  publish_runner_settings(settings);
  // A build system that shards learns from this file that the run did; one
  // that cannot be touched stops the run before a report file is opened.
  touch_shard_status_file(settings.shard_status_file);
  JunitFileOptions junit_file;
  junit_file.suite_name = suite_name_of(program);
  junit_file.time_options = settings.time_options;
  junit_file.numbered_passes = settings.repeat.passes > 1;
  // Only a file that names the run asks for its properties (the suite's
  // read its runner programs for their digests).
  if (settings.report_files.junit_path) junit_file.properties = run_properties(settings, io.env);
  TraceFileOptions trace_file;
  trace_file.suite_name = junit_file.suite_name;
  trace_file.numbered_passes = junit_file.numbered_passes;
  if (settings.report_files.trace_path) {
    // The same names of the run as the JUnit file's properties.
    RunMetadata properties;
    for (RunProperty& property : run_properties(settings, io.env)) {
      properties.emplace_back(std::move(property.name), std::move(property.value));
    }
    trace_file.metadata = trace_metadata(properties);
  }
  std::string file_error;
  const std::unique_ptr<ReportFiles> files =
      ReportFiles::open(settings.report_files, std::move(junit_file), file_error, std::move(trace_file));
  if (!files) {
    (void)io.err.write(file_error);
    return kFailureStatus;
  }
  // While output is captured: std streams go to the writing thread's capture,
  // and a stop that cannot unwind flushes that capture before the abort.
  std::optional<StdStreamCapture> streams;
  std::optional<TerminateHook> terminate_hook;
  if (!settings.no_capture) {
    streams.emplace();
    terminate_hook.emplace();
  }
  RunErr err(io.err);
  RunBoard board;
  InterruptReport interrupts(*files, board, err);
  const Io run_io{io.env, io.out, err};
  IoResult<bool> finished =
      run_tests(settings, std::move(entries), run_io, config, RunReporting{*files, board, err, interrupts});
  if (!finished) return report_io_error(io.err, finished.error());
  return finished.value() ? 0 : kFailureStatus;
}

}  // namespace

int run_driver(const std::vector<std::string>& args, std::vector<TestEntry> entries, const DriverConfig& config) {
  const Io io{config.env != nullptr ? *config.env : process_environment(),
              config.out != nullptr ? *config.out : stdout_sink(), config.err != nullptr ? *config.err : stderr_sink()};
  // The command line's first text is the program name, even when a caller
  // has none to give.
  static const std::vector<std::string> kNoArguments = {""};
  CommandLineResult parsed = parse_command_line(args.empty() ? kNoArguments : args, io.env, io.out, io.err);
  switch (parsed.kind) {
    case CommandLineResult::Kind::HelpShown: return 0;
    case CommandLineResult::Kind::Error: (void)io.err.write("error: " + parsed.error + "\n"); return kFailureStatus;
    case CommandLineResult::Kind::Settings: break;
  }
  const RunSettings& settings = parsed.settings;
  if (settings.list) {
    IoStatus listed = list_tests(settings, std::move(entries), io);
    return listed ? 0 : report_io_error(io.err, listed.error());
  }
  return run_with_files(settings, args.empty() ? "" : args.front(), std::move(entries), io, config);
}

void run_main(const std::vector<std::string>& args, std::vector<TestEntry> entries) {
  const int status = run_driver(args, std::move(entries));
  if (status == 0) return;
  // Abandoned tests may still be running: end now, without destructors.
  end_process(status);
}

void run_static_catalogue(TestCatalogue catalogue) {
  std::vector<std::string> args = process_arguments();
  for (const std::string& arg : args) {
    if (!is_valid_utf8(arg)) fail("process argument is not valid UTF-8: " + escape_bytes(arg));
  }
  std::vector<TestEntry> entries;
  entries.reserve(catalogue.size());
  for (const TestEntry* entry : catalogue) entries.push_back(*entry);
  run_main(args, std::move(entries));
}

int run_entry_point(const std::function<void()>& suite_main) {
  try {
    suite_main();
  } catch (const FailureStop&) {
    end_process(kFailureStatus);
  } catch (const std::exception& e) {
    write_failure_report(e.what(), SourcePos{"runner/driver.cpp", __LINE__, 5});
    end_process(kFailureStatus);
  } catch (...) {
    // Any thrown value is a failure stop; one without text must not end in
    // std::terminate and an abort either.
    write_failure_report("a value that carries no text was thrown", SourcePos{"runner/driver.cpp", __LINE__, 5});
    end_process(kFailureStatus);
  }
  flush_standard_streams();
  end_child_groups(child_settings().grace);
  return 0;
}

int catalogue_main(int argc, char** argv, const std::function<TestCatalogue()>& catalogue) {
  start_up(argc, argv);
  install_main_stack_guard();
  return run_entry_point([&catalogue] { run_static_catalogue(catalogue()); });
}

}  // namespace runner
