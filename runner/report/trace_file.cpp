// trace_file.cpp - the run's timeline as a trace event file.
#include "runner/report/trace_file.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "runner/report/junit_ci.h"

namespace runner {

// Host name and kernel release come first, with fallbacks when either call fails. Each entry of
// `more` is then added only if its name is not yet present, so 'host' and 'kernel' cannot be
// overridden and the first of two equal names wins. For example, more = {ci:1, host:x, ci:2} gives
// host, kernel, ci:1.
RunMetadata trace_metadata(const RunMetadata& more) {
  RunMetadata metadata;
  char host[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even when the name is cut
  // short.
  metadata.emplace_back("host", ::gethostname(host, sizeof host - 1) == 0 ? host : "localhost");
  struct utsname system {};
  metadata.emplace_back("kernel", ::uname(&system) == 0 ? system.release : "unknown");
  for (const auto& [name, value] : more) {
    const auto same = [&name = name](const auto& given) { return given.first == name; };
    if (std::none_of(metadata.begin(), metadata.end(), same)) metadata.emplace_back(name, value);
  }
  return metadata;
}

namespace {

std::string number_text(long long value) {
  char digits[24];
  // 24 bytes hold any long long in decimal, which takes at most 20 characters with the sign, so
  // to_chars cannot run out of room.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, static_cast<std::size_t>(end - digits));
}

std::string_view outcome_word(const TestOutcome& outcome) {
  switch (outcome.kind) {
    case TestOutcome::Kind::Ok: return "ok";
    case TestOutcome::Kind::Ignored: return "ignored";
    case TestOutcome::Kind::Bench: return "bench";
    // Every kind other than these three reads as 'failed'.
    default: return "failed";
  }
}

// One event of the trace, written member by member in the order of the
// calls into `out`: ",\n{" "name", "cat", "ph", then the times, "pid",
// "tid" and "args" (each argument in turn), and "}" at end().
class Event {
 public:
  // Each event starts with a comma and a line feed because the head's process_name event always
  // precedes the body events. The category is written without escaping, unlike the name.
  Event(PieceWriter& out, std::string_view name, std::string_view cat, std::string_view ph) : out_(out) {
    out_.append(",\n{\"name\":");
    write_json_string(out_, name);
    if (!cat.empty()) {
      out_.append(",\"cat\":\"");
      out_.append(cat);
      out_.append('"');
    }
    out_.append(",\"ph\":\"");
    out_.append(ph);
    out_.append('"');
  }
  /// A span from `begin` to `end` (microseconds).
  Event& span(long long begin, long long end) {
    bare(",\"ts\":", begin);
    // A span whose end precedes its begin gets a duration of 0 rather than a negative one.
    return bare(",\"dur\":", std::max(0LL, end - begin));
  }
  /// An instant at `at` in `scope` ("t": its track, "g": the whole trace).
  Event& instant(long long at, std::string_view scope) {
    bare(",\"ts\":", at);
    out_.append(",\"s\":\"");
    out_.append(scope);
    out_.append('"');
    return *this;
  }
  Event& track(const std::string& pid, std::size_t tid) {
    out_.append(",\"pid\":");
    out_.append(pid);
    return bare(",\"tid\":", static_cast<long long>(tid));
  }
  Event& text(std::string_view key, std::string_view value) {
    start_arg(key);
    write_json_string(out_, value);
    return *this;
  }
  Event& number(std::string_view key, long long value) {
    start_arg(key);
    out_.append(number_text(value));
    return *this;
  }
  Event& flag(std::string_view key) {
    start_arg(key);
    out_.append("true");
    return *this;
  }
  Event& texts(std::string_view key, const std::vector<std::string>& values) {
    start_arg(key);
    out_.append('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_.append(',');
      write_json_string(out_, values[i]);
    }
    out_.append(']');
    return *this;
  }
  // The second brace closes the args object when start_arg opened one.
  void end() { out_.append(args_ > 0 ? "}}" : "}"); }

 private:
  Event& bare(std::string_view member, long long value) {
    out_.append(member);
    out_.append(number_text(value));
    return *this;
  }
  // The first argument opens the args object and later ones only add a comma. So every argument
  // call must come after span, instant and track, or those members would land inside args.
  void start_arg(std::string_view key) {
    out_.append(args_++ == 0 ? ",\"args\":{\"" : ",\"");
    out_.append(key);
    out_.append("\":");
  }
  PieceWriter& out_;
  std::size_t args_ = 0;
};

}  // namespace

namespace {

// The document's head: the process, named after the suite.
std::string trace_head(const std::string& pid, const std::string& suite_name) {
  // Written through a PieceWriter so that the suite name gets the same JSON escaping as event
  // text. It ends without a comma, matching the comma that starts each event.
  StringSink text;
  PieceWriter out(text);
  out.append("{\"traceEvents\":[\n{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + pid +
             ",\"tid\":0,\"args\":{\"name\":");
  write_json_string(out, suite_name);
  out.append("}}");
  (void)out.end_piece();  // a string cannot fail
  return text.str();
}

}  // namespace

IoResult<std::unique_ptr<TraceFileReport>> TraceFileReport::create(std::string path, TraceFileOptions options) {
  // The head never changes: its room is its size.
  const std::size_t head_room = trace_head(number_text(::getpid()), options.suite_name).size();
  // The constructor derives pid_ the same way, so head() later yields exactly head_room bytes.
  IoResult<std::unique_ptr<DocumentFile>> file = DocumentFile::create(std::move(path), head_room);
  if (!file) return file.error();
  return std::unique_ptr<TraceFileReport>(new TraceFileReport(std::move(file.value()), std::move(options)));
}

TraceFileReport::TraceFileReport(std::unique_ptr<DocumentFile> file, TraceFileOptions options)
    : options_(std::move(options)), pid_(number_text(::getpid())), file_(std::move(file)), out_(*file_) {}

// Negative offsets, such as a time recorded before the first run started, become 0. A time 1.5 ms
// after zero_ gives 1500.
long long TraceFileReport::micros(Clock::time_point at) const {
  return std::max(0LL,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(at - zero_).count()));
}

std::string TraceFileReport::head() const { return trace_head(pid_, options_.suite_name); }

std::string TraceFileReport::tail() const {
  StringSink text;
  PieceWriter out(text);
  // The run's track first, then the workers' in order.
  for (std::size_t tid = 0; tid <= busy_.size(); ++tid) {
    // busy_ only grows, so every track that any pass used gets a name. With three tracks ever
    // taken, tids 0 to 3 read 'run', 'worker 1', 'worker 2' and 'worker 3', and sort_index keeps
    // them in that order.
    Event(out, "thread_name", "", "M")
        .track(pid_, tid)
        .text("name", tid == 0 ? std::string("run") : "worker " + std::to_string(tid))
        .end();
    Event(out, "thread_sort_index", "", "M").track(pid_, tid).number("sort_index", static_cast<long long>(tid)).end();
  }
  // Closes the event array. The metadata names and values are escaped like any other text.
  out.append("\n],\n\"displayTimeUnit\":\"ms\",\n\"otherData\":{");
  for (std::size_t i = 0; i < options_.metadata.size(); ++i) {
    if (i > 0) out.append(',');
    write_json_string(out, options_.metadata[i].first);
    out.append(':');
    write_json_string(out, options_.metadata[i].second);
  }
  out.append("}}\n");
  (void)out.end_piece();
  return text.str();
}

IoStatus TraceFileReport::end_event_locked() {
  // Only the first failure is kept. restart then begins a fresh piece, so the next event is not
  // tied to the failed one.
  if (IoStatus s = out_.end_piece(); !s && error_.ok()) error_ = s;
  out_.restart();
  return error_;
}

IoStatus TraceFileReport::publish_locked() {
  if (error_.ok()) {
    // Built from the head and from the tail as it stands now, so worker names cover the tracks
    // used so far. Once error_ is set, nothing is published again.
    IoResult<DocumentFile::Snapshot> snapshot = file_->snapshot(head(), {}, tail());
    if (!snapshot) {
      error_ = snapshot.error();
    } else if (IoStatus s = file_->publish(snapshot.value()); !s) {
      error_ = s;
    }
  }
  return error_;
}

std::vector<TraceFileReport::Running>::iterator TraceFileReport::running(std::string_view name) {
  // Linear search by name; if two running tests share a name, the first one listed is found.
  return std::find_if(running_.begin(), running_.end(), [name](const Running& test) { return test.name == name; });
}

void TraceFileReport::write_try(const Running& test, std::optional<TraceTry> recorded, std::string_view outcome,
                                const TestOutcome* result, Clock::time_point end, std::string_view cut_runners) {
  // With a record, the try's times and number come from it; without one, from what this report
  // saw: try_started, try_number and `end`.
  const long long begin = micros(recorded ? recorded->begin : test.try_started);
  Event span(out_, test.name, "test", "X");
  span.span(begin, micros(recorded ? recorded->end : end)).track(pid_, test.track).text("outcome", outcome);
  span.number("try", static_cast<long long>(recorded ? recorded->number : test.try_number));
  // A given result's card takes precedence over the record's, even when the result has none.
  const std::optional<std::string>& card = result != nullptr ? result->card : recorded ? recorded->card : std::nullopt;
  if (card) span.text("card", *card);
  if (result != nullptr && result->flaky) span.flag("flaky");
  span.end();
  // The try's span is handed on before its inner spans. Those are skipped after a write error or
  // when nothing was recorded.
  if (!end_event_locked() || !recorded) return;
  for (const TraceSpan& inner : recorded->spans) {
    const bool runner = inner.kind == TraceSpan::Kind::Runner;
    // Runner spans keep their name under category 'runner'; waits are renamed 'waiting for' plus
    // the name and carry no arguments.
    Event event(out_, runner ? inner.name : "waiting for " + inner.name, runner ? "runner" : "wait", "X");
    event.span(micros(inner.begin), micros(inner.end)).track(pid_, test.track);
    if (runner) {
      if (inner.pid > 0) event.number("pid", inner.pid);
      if (inner.seed) event.text("seed", *inner.seed);
      // A runner still open, or one without ended text, takes `cut_runners`, which only
      // complete_after_signal passes non-empty.
      event.text("ended", inner.open || inner.ended.empty() ? cut_runners : inner.ended);
    }
    event.end();
    if (!end_event_locked()) return;
  }
}

void TraceFileReport::write_run_span(Clock::time_point end, const RunState* state, std::optional<int> signal) {
  // With numbered passes the span is named from pass_, so the third run reads 'pass 3'.
  Event span(out_, options_.numbered_passes ? "pass " + std::to_string(pass_) : options_.suite_name, "run", "X");
  span.span(micros(run_started_), micros(end)).track(pid_, 0);
  // A null state means a signal stopped the run: the outcome is 'interrupted', with no counts and
  // only the signal.
  span.text("outcome", state == nullptr ? "interrupted" : state->failed == 0 ? "ok" : "failed");
  span.number("tests", static_cast<long long>(test_count_));
  if (state != nullptr) {
    span.number("passed", static_cast<long long>(state->passed))
        .number("failed", static_cast<long long>(state->failed))
        .number("ignored", static_cast<long long>(state->ignored))
        .number("measured", static_cast<long long>(state->measured))
        .number("filtered_out", static_cast<long long>(state->filtered_out));
  }
  if (shuffle_seed_) span.number("shuffle_seed", static_cast<long long>(*shuffle_seed_));
  if (signal) span.number("signal", *signal);
  span.end();
  (void)end_event_locked();
}

IoStatus TraceFileReport::on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
  std::lock_guard lock(mutex_);
  if (final_ || !error_.ok()) return error_;
  const Clock::time_point now = Clock::now();
  // Only the first run sets the zero, so a soak's later passes continue on the same time axis.
  if (++pass_ == 1) zero_ = now;
  run_started_ = now;
  run_open_ = true;
  test_count_ = test_count;
  shuffle_seed_ = shuffle_seed;
  running_.clear();
  // Tracks are freed, but busy_ keeps its size.
  std::fill(busy_.begin(), busy_.end(), false);
  // Only the first run publishes, and it publishes a document without events; later passes only
  // add events until the end.
  return pass_ == 1 ? publish_locked() : error_;
}

IoStatus TraceFileReport::on_test_start(const TestDescriptor& desc) {
  std::lock_guard lock(mutex_);
  if (final_ || !error_.ok()) return error_;
  // The lowest free track is the first false flag, numbered from 1 since track 0 belongs to the
  // run. For example, busy_ = {true, false, true} gives track 2, and {true, true} appends a flag
  // and gives track 3.
  const auto free = std::find(busy_.begin(), busy_.end(), false);
  const std::size_t track = static_cast<std::size_t>(free - busy_.begin()) + 1;
  if (free == busy_.end()) {
    busy_.push_back(true);
  } else {
    *free = true;
  }
  running_.push_back(Running{desc.name, track, 1, Clock::now()});
  return error_;
}

IoStatus TraceFileReport::on_test_timeout(const TestDescriptor& desc) {
  std::lock_guard lock(mutex_);
  if (final_ || !error_.ok()) return error_;
  const auto test = running(desc.name);
  // A name not in running_ is ignored without writing anything.
  if (test == running_.end()) return error_;
  Event(out_, "running for over 60 seconds", "warning", "i")
      .instant(micros(Clock::now()), "t")
      .track(pid_, test->track)
      .text("test", desc.name)
      .end();
  return end_event_locked();
}

IoStatus TraceFileReport::on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome,
                                          std::optional<Duration>, std::string_view, const RunState&) {
  std::lock_guard lock(mutex_);
  if (final_ || !error_.ok()) return error_;
  const auto test = running(desc.name);
  if (test == running_.end()) return error_;
  const Clock::time_point now = Clock::now();
  // The recording is taken by test name and tries count, and this try is written as 'failed'
  // whatever the outcome's kind.
  write_try(*test, recording_.take(desc.name, outcome.tries), "failed", &outcome, now, {});
  // The next try counts from now, should its thread record none.
  test->try_started = now;
  // outcome.tries counts the tries so far, so after try 2 fails the next one is numbered 3.
  test->try_number = outcome.tries + 1;
  return error_;
}

IoStatus TraceFileReport::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                         std::optional<Duration>, std::string_view, const RunState&) {
  std::lock_guard lock(mutex_);
  if (final_ || !error_.ok()) return error_;
  const auto test = running(desc.name);
  if (test == running_.end()) return error_;
  write_try(*test, recording_.take(desc.name, outcome.tries), outcome_word(outcome), &outcome, Clock::now(), {});
  // The track is freed and the entry erased only after write_try has read it; the erase
  // invalidates `test`.
  busy_[test->track - 1] = false;
  running_.erase(test);
  return error_;
}

IoResult<bool> TraceFileReport::on_run_finish(const RunState& state) {
  std::lock_guard lock(mutex_);
  // One run span per open run. With numbered passes final_ stays false so the next pass can
  // continue, and complete() publishes at the end.
  if (!final_ && error_.ok() && run_open_) {
    write_run_span(Clock::now(), &state, std::nullopt);
    run_open_ = false;
    // Tests fail-fast abandoned are not the run's.
    running_.clear();
    std::fill(busy_.begin(), busy_.end(), false);
    if (!options_.numbered_passes) {
      final_ = true;
      (void)publish_locked();
    }
  }
  // Returns the first write error; otherwise, whether no test failed, even when nothing was
  // written because the report was already final.
  if (!error_.ok()) return error_.error();
  return state.failed == 0;
}

IoStatus TraceFileReport::complete() {
  std::lock_guard lock(mutex_);
  // Publishes at most once; a publish failure lands in error_, which is then returned.
  if (!final_) {
    final_ = true;
    (void)publish_locked();
  }
  return error_;
}

IoStatus TraceFileReport::complete_after_signal(int signal) {
  std::lock_guard lock(mutex_);
  if (final_) return error_;
  final_ = true;
  const Clock::time_point now = Clock::now();
  const std::string message = interrupted_message(signal);
  std::vector<std::string> names;
  // Sorting by track writes the interrupted tries in track order; each try uses its test's latest
  // recording up to now.
  std::sort(running_.begin(), running_.end(), [](const Running& a, const Running& b) { return a.track < b.track; });
  for (const Running& test : running_) {
    write_try(test, recording_.latest(test.name, now), "interrupted", nullptr, now, "running when " + message);
    names.push_back(test.name);
  }
  // The run span is written only if on_run_finish has not already closed the run.
  if (run_open_) write_run_span(now, nullptr, signal);
  Event(out_, message, "interrupt", "i")
      .instant(micros(now), "g")
      .track(pid_, 0)
      .number("signal", signal)
      .texts("running", names)
      .end();
  (void)end_event_locked();
  // Publishing is skipped after an earlier write failure, but finish() below runs either way.
  const IoStatus published = publish_locked();
  // The process ends without destructors: the replicas' names go now.
  file_->finish();
  return published;
}

}  // namespace runner
