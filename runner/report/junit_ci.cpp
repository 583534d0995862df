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

#include "runner/report/log_excerpt.h"
#include "runner/report/text_escape.h"
#include "runner/runtime/run_properties.h"
#include "runner/runtime/seconds_text.h"
#include "runner/runtime/signal_name.h"

namespace runner {

namespace {

// Formats the instant in UTC as YYYY-MM-DDTHH:MM:SS, with no fraction or zone. The 19 characters
// fit the 32-byte buffer.
std::string utc_timestamp(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

// Returns the text up to the first line feed, not including it. With no line feed it returns the
// whole text, because npos as a length takes the rest.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// Concatenates its arguments in order with a fold over +=.
template <class... Parts>
std::string attributes(const Parts&... parts) {
  std::string out;
  ((out += parts), ...);
  return out;
}

}  // namespace

// A time limit gives "time limit exceeded". Then ": took T s" follows when a time is known, and
// then ": the limit is L s" with the critical limit for the test's kind. The colon before the
// limit becomes a comma after a took part. Every other kind gives the outcome's message, or "test
// failed" when the message is empty.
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

namespace {

// How far from a log's end its failure report is looked for.
constexpr std::size_t kReportSearch = std::size_t{1} << 20;

}  // namespace

// Gives "interrupted by signal N (NAME)", with "unknown" as the name when signal_name returns an
// empty one.
std::string interrupted_message(int signal) {
  // 29 keeps the name the document has always given it, the C library's.
  const std::string_view name = signal == SIGIO ? std::string_view("SIGPOLL") : signal_name(signal);
  return "interrupted by signal " + std::to_string(signal) + " (" +
         (name.empty() ? std::string("unknown") : std::string(name)) + ")";
}

namespace {

// Starts with a space so it can follow an element name directly. count_attributes(3, 1, 0, 0, t)
// gives tests="3" failures="1" errors="0" skipped="0" followed by t's time.
std::string count_attributes(std::size_t tests, std::size_t failures, std::size_t errors, std::size_t skipped,
                             Duration elapsed) {
  return attributes(" tests=\"", std::to_string(tests), "\" failures=\"", std::to_string(failures), "\" errors=\"",
                    std::to_string(errors), "\" skipped=\"", std::to_string(skipped), "\" time=\"",
                    ms_rounded_seconds(elapsed), "\"");
}

}  // namespace

// Returns the offset of the line that holds the test's panic report, or npos. The line must start
// with thread 'NAME' (, then one or more digits, then ) panicked at. Lines are checked from the
// end. In "a\nthread 't' (12) panicked at x\n", the empty line after the last feed fails first,
// then the line at offset 2 matches, so 2 is returned.
std::size_t failure_report_at(std::string_view log, std::string_view test_name) {
  const std::string start = "thread '" + std::string(test_name) + "' (";
  // The report ends the log, save for what a runner wrote after it: look
  // at the lines of its last mebibyte, the last line first.
  const std::size_t floor = log.size() > kReportSearch ? log.size() - kReportSearch : 0;
  for (std::size_t end = log.size();;) {
    // memrchr finds the last line feed in [floor, end). Setting end to the previous line's feed
    // moves each pass one line back.
    const void* feed = end > floor ? ::memrchr(log.data() + floor, '\n', end - floor) : nullptr;
    const std::size_t line =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - log.data()) + 1 : floor;
    if (line == floor && floor > 0) return std::string_view::npos;  // a line cut by the floor
    if (log.substr(line).starts_with(start)) {
      // The thread's id, then where it stopped.
      std::size_t id_end = line + start.size();
      while (id_end < log.size() && log[id_end] >= '0' && log[id_end] <= '9') ++id_end;
      // An id without digits, or not followed by the panicked text, is not a report, so the search
      // goes on upward.
      if (id_end > line + start.size() && log.substr(id_end).starts_with(") panicked at ")) return line;
    }
    // With floor 0, the loop ends here after the log's first line has been checked.
    if (line <= floor) return std::string_view::npos;
    end = line - 1;
  }
}

namespace {

// The most digits a count takes, and the longest time a document can give
// (ms_rounded_seconds of the longest duration).
constexpr std::size_t kCountDigits = 20;
constexpr std::size_t kTimeLength = 14;
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kTail = "</testsuite>\n</testsuites>\n";

// Writes one escaped property element per line. An empty list gives an empty string, which
// suite_opening treats as no properties.
std::string property_lines(const RunProperties& properties) {
  StringSink lines;
  PieceWriter out(lines);
  for (const RunProperty& property : properties) {
    out.append("<property name=\"");
    write_xml_attribute(out, property.name);
    out.append("\" value=\"");
    write_xml_attribute(out, property.value);
    out.append("\"/>\n");
  }
  (void)out.end_piece();  // a string cannot fail
  return lines.str();
}

}  // namespace

// The head is the declaration, "<testsuites", the count attributes and ">\n". Measured with zeros,
// each of the four counts has one digit, so 19 more are added for each. The time's growth to
// kTimeLength and 2 for the closing ">\n" are added as well.
IoResult<std::unique_ptr<JunitFileReport>> JunitFileReport::create(std::string path, JunitFileOptions options) {
  // The head at its largest: each count at its most digits, the longest time.
  const std::size_t head_room = kDeclaration.size() + std::string_view("<testsuites").size() +
                                count_attributes(0, 0, 0, 0, Duration{0}).size() + 4 * (kCountDigits - 1) +
                                (kTimeLength - ms_rounded_seconds(Duration{0}).size()) + 2;
  IoResult<std::unique_ptr<DocumentFile>> file = DocumentFile::create(std::move(path), head_room);
  if (!file) return file.error();
  std::unique_ptr<JunitFileReport> report(new JunitFileReport(std::move(file.value()), std::move(options)));
  // publish_now needs mutex_ in a unique_lock that it can release during the write. The first
  // document, a suite with no test, is on disk before create returns.
  std::unique_lock<std::mutex> lock(report->mutex_);
  if (IoStatus s = report->publish_now(lock); !s) return s.error();
  lock.unlock();
  return report;
}

// Members are initialized in declaration order. hostname_ reads options_ and body_ reads *file_,
// so this relies on both being declared before them.
JunitFileReport::JunitFileReport(std::unique_ptr<DocumentFile> file, JunitFileOptions options)
    : options_(std::move(options)),
      hostname_(options_.hostname ? *options_.hostname : host_name()),
      properties_(property_lines(options_.properties)),
      file_(std::move(file)),
      body_(*file_),
      suite_attribute_(escaped_string(options_.suite_name, write_xml_attribute)),
      timestamp_(utc_timestamp(std::chrono::system_clock::now())) {}

// stopping_ is set under handoff_mutex_ so rewrite_loop cannot miss it between checking its
// predicate and waiting. join then waits for any publish still in progress.
JunitFileReport::~JunitFileReport() {
  {
    std::lock_guard<std::mutex> lock(handoff_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (rewriter_.joinable()) rewriter_.join();
}

// Builds the suite's start tag and properties block. With largest, it adds spaces for the widest
// counts and time, so the size taken at a pass's start bounds every later opening of that pass.
// room pads with spaces before the closing > so the text fills exactly room characters when it
// fits.
std::string JunitFileReport::suite_opening(std::size_t room, bool largest) const {
  const Duration elapsed = std::chrono::duration_cast<Duration>(Clock::now() - started_);
  StringSink tag;
  PieceWriter out(tag);
  out.append("<testsuite name=\"");
  out.append(suite_attribute_);
  out.append('"');
  out.append(count_attributes(tests_, failures_, errors_, skipped_, elapsed));
  out.append(" timestamp=\"" + timestamp_ + "\" hostname=\"");
  write_xml_attribute(out, hostname_);
  out.append('"');
  const std::string pass = property_lines(pass_properties(
      options_.numbered_passes && pass_ > 0 ? std::optional<std::size_t>(pass_) : std::nullopt, shuffle_seed_));
  (void)out.end_piece();  // a string cannot fail
  std::string text = tag.str();
  // Taken with every count 0 and the time 0.000 or so, as a pass starts.
  if (largest) text.append(4 * (kCountDigits - 1) + kTimeLength - ms_rounded_seconds(Duration{0}).size(), ' ');
  const std::string rest =
      properties_.empty() && pass.empty() ? ">\n" : ">\n<properties>\n" + properties_ + pass + "</properties>\n";
  // For example, a 300-character tag and a 20-character rest with room 400 get 80 spaces, all
  // inside the tag.
  if (text.size() + rest.size() < room) text.append(room - text.size() - rest.size(), ' ');
  return text + rest;
}

// The totals add the passes already closed by on_run_start to the current one, and the time counts
// from the first pass's start.
std::string JunitFileReport::document_head() const {
  const Duration elapsed = std::chrono::duration_cast<Duration>(Clock::now() - first_started_);
  return std::string(kDeclaration) + "<testsuites" +
         count_attributes(closed_counts_.tests + tests_, closed_counts_.failures + failures_,
                          closed_counts_.errors + errors_, closed_counts_.skipped + skipped_, elapsed) +
         ">\n";
}

IoResult<DocumentFile::Snapshot> JunitFileReport::snapshot_locked() {
  // The current body piece is ended first so the snapshot includes every test case appended so
  // far.
  if (IoStatus s = body_.end_piece(); !s) return s.error();
  std::string head = document_head();
  // Padded inside the tag: room after its end would be text between elements.
  const std::size_t head_room = file_->head_room();
  // Spaces go before the final ">\n". A 150-character head with room 200 gets 50 spaces before the
  // >.
  if (head.size() < head_room) head.insert(head.size() - 2, head_room - head.size(), ' ');
  if (opening_room_ == 0) {
    // Before the run starts: a document with its suite and no test.
    return file_->snapshot(std::move(head), {}, suite_opening(0, false) + std::string(kTail));
  }
  // During a pass, the opening is padded to the room that open_section reserved for it.
  return file_->snapshot(std::move(head), suite_opening(opening_room_, false), std::string(kTail));
}

void JunitFileReport::published(Clock::time_point start, const IoStatus& status) {
  const Clock::time_point done = Clock::now();
  std::lock_guard<std::mutex> lock(handoff_mutex_);
  // A large change takes a while to write: keep rewriting to at most a
  // tenth of the run's time.
  next_due_ = done + std::max<Clock::duration>(options_.rewrite_interval, 9 * (done - start));
  // Only the first failed publish is kept. take_publish_error_locked later moves it into error_.
  if (!status && publish_error_.ok()) publish_error_ = status;
}

// Called with mutex_ held. It moves a publish failure into error_ unless error_ already holds one.
void JunitFileReport::take_publish_error_locked() {
  std::lock_guard<std::mutex> lock(handoff_mutex_);
  if (!publish_error_.ok() && error_.ok()) error_ = publish_error_;
}

// mutex_ must be held on entry, and it is held again on return. The snapshot is taken under it,
// but the file write runs with it released so results keep arriving. Clearing dirty_ keeps the
// thread from publishing the same state again.
IoStatus JunitFileReport::publish_now(std::unique_lock<std::mutex>& lock) {
  IoResult<DocumentFile::Snapshot> snapshot = snapshot_locked();
  if (!snapshot) {
    if (error_.ok()) error_ = snapshot.error();
    return error_;
  }
  {
    std::lock_guard<std::mutex> handoff(handoff_mutex_);
    dirty_ = false;
  }
  const Clock::time_point start = Clock::now();
  lock.unlock();
  IoStatus status = file_->publish(snapshot.value());
  published(start, status);
  lock.lock();
  take_publish_error_locked();
  return status;
}

// Called with mutex_ held. Wherever both locks are held, mutex_ is taken before handoff_mutex_.
void JunitFileReport::hand_on_locked() {
  take_publish_error_locked();
  if (!error_.ok()) return;
  std::lock_guard<std::mutex> handoff(handoff_mutex_);
  if (!publishing_ && !handed_ && Clock::now() >= next_due_) {
    // Due: the thread gets the document as it is now, so that it needs
    // nothing of this lock, which a stream of results may keep busy.
    IoResult<DocumentFile::Snapshot> snapshot = snapshot_locked();
    if (!snapshot) {
      error_ = snapshot.error();
      return;
    }
    handed_ = std::move(snapshot.value());
    dirty_ = false;
    wake_.notify_one();
  } else if (!dirty_) {
    dirty_ = true;
    wake_.notify_one();
  }
}

// Runs on the rewriter thread until stopping_ is set. It publishes a snapshot handed over by
// hand_on_locked. When only dirty_ is set, it publishes one it takes itself once next_due_ has
// passed. Each file write runs with handoff_mutex_ released and publishing_ set, so hand_on_locked
// hands nothing over meanwhile.
void JunitFileReport::rewrite_loop() {
  std::unique_lock<std::mutex> handoff(handoff_mutex_);
  while (true) {
    wake_.wait(handoff, [this] { return stopping_ || handed_ || dirty_; });
    if (stopping_) return;
    if (!handed_) {
      wake_.wait_until(handoff, next_due_, [this] { return stopping_ || handed_; });
      if (stopping_) return;
      if (!handed_ && dirty_) {
        // Due and no result came to hand the document on: take it here.
        handoff.unlock();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // After on_run_finish, complete, or a stored error, the caller publishes on its own, so
          // the thread only drops the dirty mark.
          if (!finished_ && !final_ && error_.ok()) {
            IoResult<DocumentFile::Snapshot> snapshot = snapshot_locked();
            if (!snapshot) error_ = snapshot.error();
            handoff.lock();
            // A snapshot handed over while handoff_mutex_ was released is newer, so it wins.
            if (snapshot && !handed_) handed_ = std::move(snapshot.value());
            dirty_ = false;
          } else {
            handoff.lock();
            dirty_ = false;
          }
        }
      }
      // There is nothing to write when the snapshot failed, the caller publishes itself, or dirty_
      // was cleared meanwhile, so the thread waits again.
      if (!handed_) continue;
    }
    const DocumentFile::Snapshot snapshot = std::move(*handed_);
    handed_.reset();
    publishing_ = true;
    const Clock::time_point start = Clock::now();
    handoff.unlock();
    IoStatus status = file_->publish(snapshot);
    published(start, status);
    handoff.lock();
    publishing_ = false;
  }
}

// Each call starts a pass. From the second pass on, it first closes the previous suite with its
// final opening and folds that suite's counts into closed_counts_. It then reserves the new
// opening and publishes. The rewriter thread is started only once.
IoStatus JunitFileReport::on_run_start(std::size_t, std::optional<std::uint64_t> shuffle_seed) {
  std::unique_lock<std::mutex> lock(mutex_);
  // After a signal completed the document, it stays as it is.
  if (final_ || !error_.ok()) return error_;
  // A soak's next pass: the last one's suite is done.
  if (pass_ > 0) {
    IoStatus s = body_.end_piece();
    if (s) s = file_->close_section(suite_opening(opening_room_, false), "</testsuite>\n");
    if (!s) {
      error_ = s;
      return s;
    }
    closed_counts_.tests += tests_;
    closed_counts_.failures += failures_;
    closed_counts_.errors += errors_;
    closed_counts_.skipped += skipped_;
    tests_ = failures_ = errors_ = skipped_ = 0;
    // Tests a fail-fast stop abandoned are not this pass's to complete.
    running_.clear();
    tries_.clear();
  }
  ++pass_;
  finished_ = false;
  shuffle_seed_ = shuffle_seed;
  started_ = Clock::now();
  if (pass_ == 1) first_started_ = started_;
  timestamp_ = utc_timestamp(std::chrono::system_clock::now());
  // The room is sized for the largest counts and time, so every later opening of this pass fits in
  // the reserved space.
  opening_room_ = suite_opening(0, true).size();
  if (IoStatus s = file_->open_section(opening_room_); !s) {
    error_ = s;
    return s;
  }
  if (IoStatus s = publish_now(lock); !s) return s;
  if (!rewriter_.joinable()) rewriter_ = std::thread([this] { rewrite_loop(); });
  return {};
}

// Picks a slot: a running slot with the same name wins, even over an earlier idle slot. Otherwise
// the first idle slot is used, and otherwise a new one. tries_ grows alongside, since both are
// indexed alike.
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
  // Nothing is written at a start; the call returns any stored error.
  return error_;
}

// Starts a test case element without closing its start tag, so callers append ">" with children or
// "/>". The escaped source file is cached across calls.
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
  // A size_t line number needs at most 20 digits, well within the 32-byte buffer.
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

// Frees the slot and returns the time to report. It is zero without a slot or for an ignored test.
// Otherwise it is the given time, or the wall time since the slot's start.
Duration JunitFileReport::stop_running(std::optional<std::size_t> slot, const TestOutcome& outcome,
                                       std::optional<Duration> exec_time) {
  if (!slot) return Duration{0};
  Running& test = running_[*slot];
  test.running = false;
  if (outcome.kind == TestOutcome::Kind::Ignored) return Duration{0};
  return exec_time.value_or(std::chrono::duration_cast<Duration>(Clock::now() - test.started));
}

// Writes one element per earlier try: the first line of its text as message, the whole text as
// stackTrace, and its kept log as system-out when that is nonempty.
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

// Writes a properties block only when the outcome or some try has a card. Try cards are named by
// their try number, for example k310.card.try.2.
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
  // A non-failure with earlier tries is a flaky pass, and each of those tries becomes a
  // flakyFailure.
  if (!outcome.is_failure()) write_failed_tries("flakyFailure", tries);
  if (outcome.is_failure()) {
    // The message attribute holds only the first line of the failure text. The element's text adds
    // the panic report found in the output.
    const std::string text = junit_failure_text(desc, outcome, exec_time, options_.time_options);
    out.append("<failure message=\"");
    write_xml_attribute(out, first_line(text));
    out.append("\" type=\"failure\">");
    CdataWriter(out, CdataWriter::LineFeeds::InText)
        .add(failure_with_report(desc, outcome, exec_time, output))
        .finish();
    out.append("</failure>\n");
    write_failed_tries("rerunFailure", tries);
    // failures_ and skipped_ are counted here, and tests_ is counted by the caller.
    ++failures_;
  } else if (outcome.kind == TestOutcome::Kind::Ignored) {
    if (desc.ignore_message) {
      // The reason as text too: some readers show only an element's text.
      out.append("<skipped message=\"");
      write_xml_attribute(out, *desc.ignore_message);
      out.append("\">");
      CdataWriter(out, CdataWriter::LineFeeds::InText).add(*desc.ignore_message).finish();
      out.append("</skipped>\n");
    } else {
      out.append("<skipped/>\n");
    }
    ++skipped_;
  }
  if (!output.empty()) {
    out.append("<system-out>");
    // The output is cut to log_limit: a head, then, when text was left out, a line saying so and
    // the tail.
    write_log(output);
    out.append("</system-out>\n");
  }
}

void JunitFileReport::write_log(std::string_view log) {
  const Excerpt kept = report_excerpt(log, options_.log_limit);
  CdataWriter text(body_, CdataWriter::LineFeeds::InText);
  text.add(kept.head);
  if (kept.left_out > 0) text.add(left_out_line(kept, kReportLimitWhy)).add(kept.tail);
  text.finish();
}

std::string JunitFileReport::kept_log(std::string_view log) const {
  const Excerpt kept = report_excerpt(log, options_.log_limit);
  return std::string(kept.head) + left_out_line(kept, kReportLimitWhy) + std::string(kept.tail);
}

std::string JunitFileReport::failure_with_report(const TestDescriptor& desc, const TestOutcome& outcome,
                                                 std::optional<Duration> exec_time, std::string_view log) const {
  std::string text = junit_failure_text(desc, outcome, exec_time, options_.time_options);
  // The report runs from its line to the log's end. A log without one gives the failure text
  // alone.
  const std::size_t report = failure_report_at(log, desc.name);
  if (report != std::string_view::npos) text.append("\n\n").append(log.substr(report));
  return text;
}

IoStatus JunitFileReport::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                         std::optional<Duration> exec_time, std::string_view output, const RunState&) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_ || !error_.ok()) return error_;
  // A result without a matching start has no slot, so it gets time zero and no tries.
  const std::optional<std::size_t> slot = running_slot(desc.name);
  static const std::vector<FailedTry> kNoTries;
  const std::vector<FailedTry>& tries = slot ? tries_[*slot] : kNoTries;
  open_testcase(desc.name, desc.source_file, desc.start_line, stop_running(slot, outcome, exec_time));
  // has_children must be true whenever write_testcase_children writes anything. A pass with no
  // output, card or tries self-closes.
  const bool has_children = outcome.is_failure() || outcome.kind == TestOutcome::Kind::Ignored || !output.empty() ||
                            outcome.card || !tries.empty();
  body_.append(has_children ? ">\n" : "/>\n");
  write_testcase_children(desc, outcome, exec_time, output, tries);
  if (has_children) body_.append("</testcase>\n");
  if (slot) tries_[*slot].clear();
  ++tests_;
  // A failed write is kept in error_, and later results then return it without writing.
  if (IoStatus s = body_.end_piece(); !s && error_.ok()) error_ = s;
  hand_on_locked();
  return error_;
}

IoStatus JunitFileReport::on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome,
                                          std::optional<Duration> exec_time, std::string_view output, const RunState&) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_ || !error_.ok()) return error_;
  const std::optional<std::size_t> slot = running_slot(desc.name);
  // A retry for a test without a running slot is dropped.
  if (!slot) return error_;
  // Each try keeps its number, its failure text with report, its cut log and its card until the
  // result writes them.
  tries_[*slot].push_back(
      {outcome.tries, failure_with_report(desc, outcome, exec_time, output), kept_log(output), outcome.card});
  // The next try's time counts from now.
  if (!exec_time) running_[*slot].started = Clock::now();
  return error_;
}

IoResult<bool> JunitFileReport::on_run_finish(const RunState& state) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only the first call publishes. finished_ then makes later results return without writing.
  if (!finished_ && !final_ && error_.ok()) {
    finished_ = true;
    (void)publish_now(lock);
  }
  if (!error_.ok()) return error_.error();
  return state.failed == 0;
}

IoStatus JunitFileReport::complete() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!final_ && error_.ok()) {
    // final_ stops the rewriter thread from taking snapshots, so this publish writes the final
    // document.
    final_ = true;
    (void)publish_now(lock);
  }
  return error_;
}

// Ends the document after a signal. Each test still running becomes a test case with an error
// element for the signal. The document is then published once more and file_->finish is called.
IoStatus JunitFileReport::complete_after_signal(int signal) {
  std::unique_lock<std::mutex> lock(mutex_);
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
  // Slot order follows slot reuse, not start order, which is why the slots are sorted.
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
    out.append("\">");
    // The message appears twice, as the attribute and as CDATA text.
    write_cdata(out, message);
    out.append("</error>\n");
    write_failed_tries("rerunFailure", tries_[slot]);
    out.append("</testcase>\n");
    if (IoStatus s = out.end_piece(); !s && error_.ok()) error_ = s;
    ++tests_;
    ++errors_;
  }
  running_.clear();
  tries_.clear();
  // The document is published only while no write has failed.
  if (error_.ok()) (void)publish_now(lock);
  // The process ends without destructors: the replicas' names go now.
  file_->finish();
  return error_;
}

}  // namespace runner
