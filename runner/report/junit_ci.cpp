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

IoStatus JunitFileReport::publish_locked() {
  const Duration elapsed = std::chrono::duration_cast<Duration>(Clock::now() - started_);
  const std::string counts =
      attributes(" tests=\"", std::to_string(tests_), "\" failures=\"", std::to_string(failures_), "\" errors=\"",
                 std::to_string(errors_), "\" skipped=\"", std::to_string(skipped_), "\" time=\"",
                 ms_rounded_seconds(elapsed), "\"");
  StringSink head;
  {
    PieceWriter out(head);
    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites");
    out.append(counts);
    out.append(">\n<testsuite name=\"");
    write_xml_attribute(out, options_.suite_name);
    out.append('"');
    out.append(counts);
    out.append(" timestamp=\"" + timestamp_ + "\" hostname=\"");
    write_xml_attribute(out, hostname_);
    out.append("\">\n");
    (void)out.end_piece();  // a string cannot fail
  }
  const Clock::time_point start = Clock::now();
  IoStatus status = file_->publish(head.str(), "</testsuite>\n</testsuites>\n");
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
    if (dirty_ && !finished_ && error_.ok()) (void)publish_locked();
  }
}

IoStatus JunitFileReport::on_run_start(std::size_t, std::optional<std::uint64_t>) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = Clock::now();
  timestamp_ = utc_timestamp(std::chrono::system_clock::now());
  if (IoStatus s = publish_locked(); !s) return s;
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
  if (slot == nullptr) slot = &running_.emplace_back();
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

Duration JunitFileReport::stop_running(const TestDescriptor& desc, const TestOutcome& outcome,
                                       std::optional<Duration> exec_time) {
  for (Running& test : running_) {
    if (!test.running || test.name != desc.name) continue;
    test.running = false;
    if (outcome.kind == TestOutcome::Kind::Ignored) break;
    return exec_time.value_or(std::chrono::duration_cast<Duration>(Clock::now() - test.started));
  }
  return Duration{0};
}

void JunitFileReport::write_testcase_children(const TestDescriptor& desc, const TestOutcome& outcome,
                                              std::optional<Duration> exec_time, std::string_view output) {
  PieceWriter& out = body_;
  if (outcome.card) {
    out.append("<properties><property name=\"k310.card\" value=\"");
    write_xml_attribute(out, *outcome.card);
    out.append("\"/></properties>\n");
  }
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
  open_testcase(desc.name, desc.source_file, desc.start_line, stop_running(desc, outcome, exec_time));
  const bool has_children =
      outcome.is_failure() || outcome.kind == TestOutcome::Kind::Ignored || !output.empty() || outcome.card;
  body_.append(has_children ? ">\n" : "/>\n");
  write_testcase_children(desc, outcome, exec_time, output);
  if (has_children) body_.append("</testcase>\n");
  ++tests_;
  if (IoStatus s = body_.end_piece(); !s && error_.ok()) error_ = s;
  if (!dirty_) {
    dirty_ = true;
    wake_.notify_one();
  }
  return error_;
}

IoResult<bool> JunitFileReport::on_run_finish(const RunState& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!finished_ && error_.ok()) {
    finished_ = true;
    (void)publish_locked();
  }
  if (!error_.ok()) return error_.error();
  return state.failed == 0;
}

IoStatus JunitFileReport::complete_after_signal(int signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return error_;
  finished_ = true;
  // In the order the tests started.
  std::vector<const Running*> running;
  for (const Running& test : running_) {
    if (test.running) running.push_back(&test);
  }
  std::sort(running.begin(), running.end(), [](const Running* a, const Running* b) { return a->started < b->started; });
  const std::string message = interrupted_message(signal);
  const Clock::time_point now = Clock::now();
  for (const Running* test : running) {
    open_testcase(test->name, test->source_file, test->line, std::chrono::duration_cast<Duration>(now - test->started));
    PieceWriter& out = body_;
    out.append(">\n<error message=\"");
    write_xml_attribute(out, message);
    out.append("\"/>\n</testcase>\n");
    if (IoStatus s = out.end_piece(); !s && error_.ok()) error_ = s;
    ++tests_;
    ++errors_;
  }
  running_.clear();
  if (error_.ok()) (void)publish_locked();
  return error_;
}

}  // namespace runner
