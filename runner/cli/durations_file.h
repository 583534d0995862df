// durations_file.h - how long tests took in an earlier run and how each
// ended, read from the report file QEL_TEST_REPORT wrote then: its JSON event
// lines or its JUnit document (QEL_TEST_DURATIONS, QEL_TEST_RERUN).
//
// Both readers are small and strict: they take only well-formed JSON lines or
// XML, never trust a depth the input gives, and name the line of the first
// thing they cannot read. A test that was ignored, or that carries no time,
// stays unknown to the durations; a test given more than once counts with its
// last time and its last outcome, so the JSON files of several shards can be
// read as one.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "runner/settings.h"

namespace runner {

/// How a test of the report file last ended; Interrupted: it started and
/// has no result after that (the run ended while it ran).
enum class LastOutcome { Passed, Failed, Ignored, Interrupted };

/// Each test's last outcome, by name.
using LastOutcomes = std::map<std::string, LastOutcome, std::less<>>;

/// The durations and outcomes in a report file's text, or why it cannot be
/// read.
struct DurationsParse {
  TestDurations durations;
  std::string error;      // "line N: ..." and no durations; empty when the text was read
  LastOutcomes outcomes;  // empty with an error
};

/// JSON lines: every line one JSON object, or blank. A line with `"type":
/// "test"`, `"event"` `"ok"` or `"failed"` and an `"exec_time"` (seconds,
/// digits with an optional fraction) gives its `"name"` that time. A `"type":
/// "test"` line's `"event"` `"ok"`, `"failed"`, `"ignored"` gives its name
/// that outcome, `"started"` Interrupted until a result follows; a `"type":
/// "bench"` line (a benchmark's measurement) Passed.
DurationsParse parse_json_durations(std::string_view text);

/// A well-formed XML document without a document type declaration. Each
/// `testcase` element with a `time` attribute (as above) and no `skipped`
/// element gives its `name` that time. A `testcase` with a `failure` or an
/// `error` child Failed (Interrupted for an error whose `message` begins
/// "interrupted by signal "), with a `skipped` child Ignored, else Passed.
DurationsParse parse_junit_durations(std::string_view text);

/// Either form, told by the first character that is not blank: `<` the JUnit
/// document, anything else JSON lines (so empty text knows no test).
DurationsParse parse_durations(std::string_view text);

/// The durations of the report file at `path`. A file that cannot be read or
/// is not a regular file, and one that cannot be parsed, are failure stops
/// naming QEL_TEST_DURATIONS, the path and why.
TestDurations read_durations_file(const std::string& path);

/// The tests to run again (QEL_TEST_RERUN): those whose last outcome in the
/// report file at `path` is Failed or Interrupted. Stops as
/// read_durations_file does, naming QEL_TEST_RERUN.
RerunSelection read_rerun_file(const std::string& path);

}  // namespace runner
