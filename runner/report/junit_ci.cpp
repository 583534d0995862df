// junit_ci.cpp - the JUnit report file for CI tools.
#include "runner/report/junit_ci.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "runner/report/text_escape.h"
#include "runner/runtime/seconds_text.h"
#include "runner/runtime/signal_name.h"

namespace runner {

namespace {

std::string utc_timestamp(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

template <class... Parts>
std::string attributes(const Parts&... parts) {
  std::string out;
  ((out += parts), ...);
  return out;
}

}  // namespace

std::string junit_failure_text(const TestDescriptor& desc, const TestOutcome& outcome,
                               std::optional<Duration> exec_time, const std::optional<TimeOptions>& time_options) {
  switch (outcome.kind) {
    case TestOutcome::Kind::TimeLimitExceeded: {
      std::string text = "time limit exceeded";
      if (exec_time) text += ": took " + ms_rounded_seconds(*exec_time) + " s";
      if (time_options) {
        const auto limit = time_options->limits_for(desc.kind).critical;
        text += std::string(exec_time ? "," : ":") + " the limit is " +
                plain_seconds(std::chrono::duration_cast<Duration>(limit)) + " s";
      }
      return text;
    }
    default:
      return outcome.message.empty() ? "test failed" : outcome.message;
  }
}

std::string interrupted_message(int signal) {
  // 29 keeps the name the document has always given it, the C library's.
  const std::string_view name = signal == SIGIO ? std::string_view("SIGPOLL") : signal_name(signal);
  return "interrupted by signal " + std::to_string(signal) + " (" +
         (name.empty() ? std::string("unknown") : std::string(name)) + ")";
}

IoResult<std::unique_ptr<JunitFileReport>> JunitFileReport::create(std::string path, JunitFileOptions options) {
  IoResult<std::unique_ptr<DocumentFile>> file = DocumentFile::create(std::move(path));
  if (!file) return file.error();
  std::unique_ptr<JunitFileReport> report(new JunitFileReport(std::move(file.value()), std::move(options)));
  {
    std::lock_guard<std::mutex> lock(report->mutex_);
    if (IoStatus s = report->publish_locked(); !s) return s.error();
  }
  return report;
}

JunitFileReport::JunitFileReport(std::unique_ptr<DocumentFile> file, JunitFileOptions options)
    : options_(std::move(options)),
      hostname_(options_.hostname ? *options_.hostname : host_name()),
      file_(std::move(file)),
      body_(*file_),
      suite_attribute_(escaped_string(options_.suite_name, write_xml_attribute)),
      timestamp_(utc_timestamp(std::chrono::system_clock::now())) {}

JunitFileReport::~JunitFileReport() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (rewriter_.joinable()) rewriter_.join();
}

namespace {

std::string count_attributes(std::size_t tests, std::size_t failures, std::size_t errors, std::size_t skipped,
                             Duration elapsed) {
  return attributes(" tests=\"", std::to_string(tests), "\" failures=\"", std::to_string(failures), "\" errors=\"",
                    std::to_string(errors), "\" skipped=\"", std::to_string(skipped), "\" time=\"",
                    ms_rounded_seconds(elapsed), "\"");
}

}  // namespace

std::string JunitFileReport::suite_open_tag() const {
  const Duration elapsed = std::chrono::duration_cast<Duration>(Clock::now() - started_);
  StringSink tag;
  PieceWriter out(tag);
  out.append("<testsuite name=\"");
  out.append(suite_attribute_);
  out.append('"');
  out.append(count_attributes(tests_, failures_, errors_, skipped_, elapsed));
  out.append(" timestamp=\"" + timestamp_ + "\" hostname=\"");
  write_xml_attribute(out, hostname_);
  out.append("\">\n");
  if (options_.numbered_passes) {
    out.append("<properties><property name=\"qel.pass\" value=\"" + std::to_string(pass_) + "\"/></properties>\n");
  }
  (void)out.end_piece();  // a string cannot fail
  return tag.str();
}

IoStatus JunitFileReport::close_suite_locked() {
  if (IoStatus s = body_.end_piece(); !s) return s;
  if (IoStatus s = file_->seal(suite_open_tag(), "</testsuite>\n"); !s) return s;
  closed_counts_.tests += tests_;
  closed_counts_.failures += failures_;
  closed_counts_.errors += errors_;
  closed_counts_.skipped += skipped_;
  tests_ = failures_ = errors_ = skipped_ = 0;
  // Tests a fail-fast stop abandoned are not this pass's to complete.
  running_.clear();
  tries_.clear();
  return {};
}

IoStatus JunitFileReport::publish_locked() {
  const Duration elapsed = std::chrono::duration_cast<Duration>(Clock::now() - first_started_);
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
      count_attributes(closed_counts_.tests + tests_, closed_counts_.failures + failures_,
                       closed_counts_.errors + errors_, closed_counts_.skipped + skipped_, elapsed) +
      ">\n";
  const Clock::time_point start = Clock::now();
  IoStatus status = file_->publish(head, suite_open_tag(), "</testsuite>\n</testsuites>\n");
  const Clock::time_point done = Clock::now();
  // A large document takes a while to copy: keep rewriting it to at most a
  // tenth of the run's time.
  next_due_ = done + std::max<Clock::duration>(options_.rewrite_interval, 9 * (done - start));
  dirty_ = false;
  if (!status && error_.ok()) error_ = status;
  return status;
}

void JunitFileReport::rewrite_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || dirty_; });
    if (stopping_) return;
    wake_.wait_until(lock, next_due_, [this] { return stopping_; });
    if (stopping_) return;
    if (dirty_ && !final_ && error_.ok()) (void)publish_locked();
  }
}

IoStatus JunitFileReport::on_run_start(std::size_t, std::optional<std::uint64_t>) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (final_ || !error_.ok()) return error_;
  // A soak's next pass: the last one's suite is done.
  if (pass_ > 0) {
    if (IoStatus s = close_suite_locked(); !s) {
      error_ = s;
      return s;
    }
  }
  ++pass_;
  finished_ = false;
  started_ = Clock::now();
  if (pass_ == 1) first_started_ = started_;
  timestamp_ = utc_timestamp(std::chrono::system_clock::now());
  if (pass_ == 1) {
    if (IoStatus s = publish_locked(); !s) return s;
  } else {
    // Each publication copies every pass before: a soak's passes go out
    // with its test cases, at the rewriting thread's pace.
    mark_dirty_locked();
  }
  if (!rewriter_.joinable()) rewriter_ = std::thread([this] { rewrite_loop(); });
  return {};
}

IoStatus JunitFileReport::on_test_start(const TestDescriptor& desc) {
  std::lock_guard<std::mutex> lock(mutex_);
  Running* slot = nullptr;
  for (Running& test : running_) {
    if (test.running && test.name == desc.name) {
      slot = &test;
      break;
    }
    if (!test.running && slot == nullptr) slot = &test;
  }
  if (slot == nullptr) {
    slot = &running_.emplace_back();
    tries_.emplace_back();
  }
  tries_[static_cast<std::size_t>(slot - running_.data())].clear();
  // Assigned into a slot of an earlier test, the strings keep their room.
  slot->running = true;
  slot->name = desc.name;
  slot->started = Clock::now();
  slot->source_file = desc.source_file;
  slot->line = desc.start_line;
  return error_;
}

void JunitFileReport::open_testcase(std::string_view name, std::string_view source_file, std::size_t line,
                                    Duration time) {
  PieceWriter& out = body_;
  out.restart();
  out.append("<testcase classname=\"");
  out.append(suite_attribute_);
  out.append("\" name=\"");
  write_xml_attribute(out, name);
  out.append("\" file=\"");
  if (source_file != last_source_file_) {
    // Tests of one source file mostly finish in a row.
    last_source_file_ = source_file;
    last_source_attribute_ = escaped_string(source_file, write_xml_attribute);
  }
  out.append(last_source_attribute_);
  out.append("\" line=\"");
  char number[32];
  out.append(std::string_view(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, line).ptr - number)));
  out.append("\" time=\"");
  out.append(std::string_view(number, ms_rounded_seconds(time, number)));
  out.append('"');
}

std::optional<std::size_t> JunitFileReport::running_slot(std::string_view name) const {
  for (std::size_t i = 0; i < running_.size(); ++i) {
    if (running_[i].running && running_[i].name == name) return i;
  }
  return std::nullopt;
}

Duration JunitFileReport::stop_running(std::optional<std::size_t> slot, const TestOutcome& outcome,
                                       std::optional<Duration> exec_time) {
  if (!slot) return Duration{0};
  Running& test = running_[*slot];
  test.running = false;
  if (outcome.kind == TestOutcome::Kind::Ignored) return Duration{0};
  return exec_time.value_or(std::chrono::duration_cast<Duration>(Clock::now() - test.started));
}

void JunitFileReport::write_failed_tries(std::string_view element, const std::vector<FailedTry>& tries) {
  PieceWriter& out = body_;
  for (const FailedTry& failed : tries) {
    out.append('<');
    out.append(element);
    out.append(" message=\"");
    write_xml_attribute(out, first_line(failed.text));
    out.append("\" type=\"failure\"><stackTrace>");
    CdataWriter(out, CdataWriter::LineFeeds::InText).add(failed.text).finish();
    out.append("</stackTrace>");
    if (!failed.output.empty()) {
      out.append("<system-out>");
      CdataWriter(out, CdataWriter::LineFeeds::InText).add(failed.output).finish();
      out.append("</system-out>");
    }
    out.append("</");
    out.append(element);
    out.append(">\n");
  }
}

void JunitFileReport::write_properties(const TestOutcome& outcome, const std::vector<FailedTry>& tries) {
  const bool any_try_card = std::any_of(tries.begin(), tries.end(), [](const FailedTry& t) { return t.card; });
  if (!outcome.card && !any_try_card) return;
  PieceWriter& out = body_;
  out.append("<properties>");
  if (outcome.card) {
    out.append("<property name=\"k310.card\" value=\"");
    write_xml_attribute(out, *outcome.card);
    out.append("\"/>");
  }
  for (const FailedTry& failed : tries) {
    if (!failed.card) continue;
    out.append("<property name=\"k310.card.try." + std::to_string(failed.number) + "\" value=\"");
    write_xml_attribute(out, *failed.card);
    out.append("\"/>");
  }
  out.append("</properties>\n");
}

void JunitFileReport::write_testcase_children(const TestDescriptor& desc, const TestOutcome& outcome,
                                              std::optional<Duration> exec_time, std::string_view output,
                                              const std::vector<FailedTry>& tries) {
  PieceWriter& out = body_;
  write_properties(outcome, tries);
  if (!outcome.is_failure()) write_failed_tries("flakyFailure", tries);
  if (outcome.is_failure()) {
    const std::string text = junit_failure_text(desc, outcome, exec_time, options_.time_options);
    out.append("<failure message=\"");
    write_xml_attribute(out, first_line(text));
    out.append("\" type=\"failure\">");
    CdataWriter failure(out, CdataWriter::LineFeeds::InText);
    failure.add(text);
    if (!output.empty()) failure.add("\n").add(output);
    failure.finish();
    out.append("</failure>\n");
    write_failed_tries("rerunFailure", tries);
    ++failures_;
  } else if (outcome.kind == TestOutcome::Kind::Ignored) {
    out.append("<skipped");
    if (desc.ignore_message) {
      out.append(" message=\"");
      write_xml_attribute(out, *desc.ignore_message);
      out.append('"');
    }
    out.append("/>\n");
    ++skipped_;
  }
  if (!output.empty()) {
    out.append("<system-out>");
    CdataWriter(out, CdataWriter::LineFeeds::InText).add(output).finish();
    out.append("</system-out>\n");
  }
}

IoStatus JunitFileReport::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                         std::optional<Duration> exec_time, std::string_view output, const RunState&) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_ || !error_.ok()) return error_;
  const std::optional<std::size_t> slot = running_slot(desc.name);
  static const std::vector<FailedTry> kNoTries;
  const std::vector<FailedTry>& tries = slot ? tries_[*slot] : kNoTries;
  open_testcase(desc.name, desc.source_file, desc.start_line, stop_running(slot, outcome, exec_time));
  const bool has_children = outcome.is_failure() || outcome.kind == TestOutcome::Kind::Ignored || !output.empty() ||
                            outcome.card || !tries.empty();
  body_.append(has_children ? ">\n" : "/>\n");
  write_testcase_children(desc, outcome, exec_time, output, tries);
  if (has_children) body_.append("</testcase>\n");
  if (slot) tries_[*slot].clear();
  ++tests_;
  if (IoStatus s = body_.end_piece(); !s && error_.ok()) error_ = s;
  mark_dirty_locked();
  return error_;
}

void JunitFileReport::mark_dirty_locked() {
  if (!dirty_) {
    dirty_ = true;
    wake_.notify_one();
  }
}

IoStatus JunitFileReport::on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome,
                                          std::optional<Duration> exec_time, std::string_view output, const RunState&) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_ || !error_.ok()) return error_;
  const std::optional<std::size_t> slot = running_slot(desc.name);
  if (!slot) return error_;
  tries_[*slot].push_back({outcome.tries, junit_failure_text(desc, outcome, exec_time, options_.time_options),
                           std::string(output), outcome.card});
  // The next try's time counts from now.
  if (!exec_time) running_[*slot].started = Clock::now();
  return error_;
}

IoResult<bool> JunitFileReport::on_run_finish(const RunState& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!finished_ && !final_ && error_.ok()) {
    finished_ = true;
    if (options_.numbered_passes) {
      mark_dirty_locked();  // complete() publishes the last pass's
    } else {
      final_ = true;
      (void)publish_locked();
    }
  }
  if (!error_.ok()) return error_.error();
  return state.failed == 0;
}

IoStatus JunitFileReport::complete() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!final_ && error_.ok()) {
    final_ = true;
    (void)publish_locked();
  }
  return error_;
}

IoStatus JunitFileReport::complete_after_signal(int signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (final_) return error_;
  final_ = true;
  // In the order the tests started (a retried test: its running try);
  // between a soak's passes none runs (a fail-fast stop's abandoned tests
  // are not the run's).
  std::vector<std::size_t> running;
  for (std::size_t slot = 0; slot < running_.size(); ++slot) {
    if (running_[slot].running && !finished_) running.push_back(slot);
  }
  finished_ = true;
  std::sort(running.begin(), running.end(),
            [this](std::size_t a, std::size_t b) { return running_[a].started < running_[b].started; });
  const std::string message = interrupted_message(signal);
  const Clock::time_point now = Clock::now();
  for (const std::size_t slot : running) {
    const Running& test = running_[slot];
    open_testcase(test.name, test.source_file, test.line, std::chrono::duration_cast<Duration>(now - test.started));
    PieceWriter& out = body_;
    out.append(">\n");
    // A retried test's failed tries go with the error of the try the signal
    // ended, as they go with the failure of a last try.
    write_properties(TestOutcome::ok(), tries_[slot]);
    out.append("<error message=\"");
    write_xml_attribute(out, message);
    out.append("\"/>\n");
    write_failed_tries("rerunFailure", tries_[slot]);
    out.append("</testcase>\n");
    if (IoStatus s = out.end_piece(); !s && error_.ok()) error_ = s;
    ++tests_;
    ++errors_;
  }
  running_.clear();
  tries_.clear();
  if (error_.ok()) (void)publish_locked();
  return error_;
}

}  // namespace runner
