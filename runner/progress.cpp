// progress.cpp - the running tests and counts of a run, their texts, and the thread that shows them.
#include "runner/progress.h"

#include <algorithm>

#include "runner/report/junit_ci.h"
#include "runner/runtime/seconds_text.h"
#include "runner/runtime/utf8.h"

namespace runner {

void RunBoard::begin(std::size_t total, std::size_t filtered_out, Clock::time_point started) {
  std::lock_guard lock(mutex_);
  started_ = started;
  counts_ = RunSnapshot{};
  counts_.total = total;
  counts_.filtered_out = filtered_out;
  running_.clear();
}

std::shared_ptr<TestActivity> RunBoard::test_started(std::size_t id, std::string name) {
  auto activity = std::make_shared<TestActivity>();
  std::lock_guard lock(mutex_);
  running_.insert_or_assign(id, Running{std::move(name), Clock::now(), activity});
  return activity;
}

void RunBoard::test_reported(std::size_t id, const TestOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (running_.erase(id) == 0) return;
  ++counts_.finished;
  switch (outcome.kind) {
    case TestOutcome::Kind::Ok: ++counts_.passed; break;
    case TestOutcome::Kind::Ignored: ++counts_.ignored; break;
    case TestOutcome::Kind::Bench: ++counts_.measured; break;
    default: ++counts_.failed; break;
  }
}

void RunBoard::test_finished(std::size_t id, const RunState& state) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
  counts_.passed = state.passed;
  counts_.failed = state.failed;
  counts_.ignored = state.ignored;
  counts_.measured = state.measured;
  counts_.finished = state.passed + state.failed + state.ignored + state.measured;
}

RunSnapshot RunBoard::snapshot(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  RunSnapshot run = counts_;
  run.elapsed = std::max(Duration{}, std::chrono::duration_cast<Duration>(now - started_));
  std::vector<const Running*> by_start;
  by_start.reserve(running_.size());
  for (const auto& [id, test] : running_) by_start.push_back(&test);
  std::stable_sort(by_start.begin(), by_start.end(),
                   [](const Running* a, const Running* b) { return a->started < b->started; });
  run.running.reserve(by_start.size());
  for (const Running* test : by_start) {
    const auto elapsed = std::max(Duration{}, std::chrono::duration_cast<Duration>(now - test->started));
    run.running.push_back(RunningTest{test->name, elapsed, test->activity->waiting_for()});
  }
  return run;
}

namespace {

std::string two_digits(long long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::size_t columns_of(std::string_view text) { return columns_at_most(text).value_or(0); }

// `text` (printable) cut a character at a time until it takes `columns` at most.
std::string cut_to(std::string text, std::size_t columns) {
  while (!text.empty() && columns_of(text) > columns) {
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    text.pop_back();
  }
  return text;
}

// " (waiting for a card)" while the test waits, else nothing.
std::string waiting_note(const RunningTest& test) {
  return test.waiting_for != nullptr ? " (waiting for " + std::string(test.waiting_for) + ")" : "";
}

// ", +3 more" for the tests from `first` on, with how many of them wait:
// ", +3 more (1 waiting)".
std::string more_note(const std::vector<RunningTest>& running, std::size_t first) {
  const std::size_t waiting =
      static_cast<std::size_t>(std::count_if(running.begin() + static_cast<std::ptrdiff_t>(first), running.end(),
                                             [](const RunningTest& test) { return test.waiting_for != nullptr; }));
  std::string note = std::string(first == 0 ? " +" : ", +") + std::to_string(running.size() - first) + " more";
  return waiting > 0 ? note + " (" + std::to_string(waiting) + " waiting)" : note;
}

std::string counts_text(const RunSnapshot& run) {
  return std::to_string(run.passed) + " passed; " + std::to_string(run.failed) + " failed; " +
         std::to_string(run.ignored) + " ignored; " + std::to_string(run.measured) + " measured";
}

}  // namespace

std::string progress_time(Duration elapsed) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m" + two_digits(seconds % 60) + "s";
  return std::to_string(seconds / 3600) + "h" + two_digits(seconds / 60 % 60) + "m";
}

std::string status_text(const RunSnapshot& run, std::size_t columns) {
  std::string text = "[" + std::to_string(run.finished) + "/" + std::to_string(run.total) + "]";
  if (columns_of(text) > columns) return {};
  const std::size_t count = run.running.size();
  std::size_t shown = 0;
  for (; shown < count; ++shown) {
    const RunningTest& test = run.running[shown];
    const std::string separator = shown == 0 ? " " : ", ";
    const std::string after_name = " " + progress_time(test.elapsed) + waiting_note(test);
    const std::string more = shown + 1 < count ? more_note(run.running, shown + 1) : "";
    const std::size_t taken = columns_of(text + separator + after_name + more);
    std::string name = printable_text(test.name);
    if (taken + columns_of(name) > columns) {
      // Only the first test's name is cut, and only while enough of it shows.
      constexpr std::size_t kLeastOfAName = 8;
      if (shown > 0 || taken + kLeastOfAName > columns) break;
      name = cut_to(std::move(name), columns - taken - 3) + "...";
    }
    text += separator + name + after_name;
  }
  if (shown < count) {
    const std::string more = more_note(run.running, shown);
    if (columns_of(text + more) <= columns) text += more;
  }
  return text;
}

std::string heartbeat_line(const RunSnapshot& run) {
  std::string line = "heartbeat: " + std::to_string(run.finished) + " of " + std::to_string(run.total) +
                     " finished after " + progress_time(run.elapsed) + "; running: ";
  if (run.running.empty()) line += "none";
  for (std::size_t i = 0; i < run.running.size(); ++i) {
    const RunningTest& test = run.running[i];
    line += (i > 0 ? ", " : "") + printable_text(test.name) + " " + progress_time(test.elapsed) + waiting_note(test);
  }
  return line + "\n";
}

std::string interrupted_text(int signal, const RunSnapshot& run) {
  std::string text = "\n" + interrupted_message(signal) + " after " + format_seconds(run.elapsed, 2) + "s; finished " +
                     std::to_string(run.finished) + " of " + std::to_string(run.total) + ": " + counts_text(run) +
                     "\nstill running: ";
  if (run.running.empty()) text += "none";
  for (std::size_t i = 0; i < run.running.size(); ++i) {
    const RunningTest& test = run.running[i];
    text += (i > 0 ? ", " : "") + printable_text(test.name) + " for " + format_seconds(test.elapsed, 2) + "s" +
            waiting_note(test);
  }
  return text + "\n";
}

ProgressMonitor::ProgressMonitor(const RunBoard& board, Options options, Clock::time_point started)
    : board_(board), options_(std::move(options)) {
  if (!options_.write_heartbeat) options_.heartbeat.reset();
  if (options_.redraw || options_.heartbeat) thread_ = std::thread([this, started] { loop(started); });
}

ProgressMonitor::~ProgressMonitor() { stop(); }

void ProgressMonitor::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressMonitor::loop(Clock::time_point started) {
  std::optional<Clock::time_point> next_redraw;
  std::optional<Clock::time_point> next_beat;
  if (options_.redraw) next_redraw = started + options_.first_redraw;
  if (options_.heartbeat) next_beat = started + *options_.heartbeat;
  bool shared_drawn = false;  // a line drawn while the terminal is shared, to be erased at the next redraw
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const Clock::time_point due = next_redraw && next_beat ? std::min(*next_redraw, *next_beat)
                                  : next_redraw            ? *next_redraw
                                                           : *next_beat;
    if (wake_.wait_until(lock, due, [this] { return stopping_; })) break;
    const Clock::time_point now = Clock::now();
    // Called under the lock: nothing is drawn or written once stop() returns.
    if (next_redraw && now >= *next_redraw) {
      if (!options_.shared || !options_.shared()) {
        options_.redraw(board_.snapshot(now));
        shared_drawn = false;
        next_redraw = now + options_.redraw_period;
      } else if (shared_drawn) {
        if (options_.erase) options_.erase();
        shared_drawn = false;
        next_redraw = now + (options_.shared_period - options_.redraw_period);
      } else {
        options_.redraw(board_.snapshot(now));
        shared_drawn = true;
        next_redraw = now + options_.redraw_period;
      }
    }
    if (next_beat && now >= *next_beat) {
      options_.write_heartbeat(heartbeat_line(board_.snapshot(now)));
      while (*next_beat <= now) *next_beat += *options_.heartbeat;
    }
  }
}

}  // namespace runner
