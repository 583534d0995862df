// test_types.h - the records of a test catalogue.
//
// A TestCatalogue is a fixed table of TestEntry records, ordered by name.
// Each entry carries its metadata (TestDescriptor) and its body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace runner {

/// Whether a test is expected to stop with a failure.
struct ExpectFailure {
  enum class Kind { No, Yes, YesWithText };
  Kind kind = Kind::No;
  std::string text;  // only for YesWithText: the failure text must contain it

  static ExpectFailure no() { return {}; }
  static ExpectFailure yes() { return {Kind::Yes, {}}; }
  static ExpectFailure yes_with_text(std::string t) { return {Kind::YesWithText, std::move(t)}; }
  friend bool operator==(const ExpectFailure&, const ExpectFailure&) = default;
};

/// The kind of test; selects the time limits.
enum class TestKind { Unit, Integration, Doc, Unknown };

/// Metadata of one test.
struct TestDescriptor {
  std::string name;
  bool ignore = false;
  std::optional<std::string> ignore_message;
  std::string source_file;
  std::size_t start_line = 0;
  std::size_t start_col = 0;
  std::size_t end_line = 0;
  std::size_t end_col = 0;
  ExpectFailure expect_failure;
  bool compile_fail = false;
  bool no_run = false;
  TestKind kind = TestKind::Unknown;

  friend bool operator==(const TestDescriptor&, const TestDescriptor&) = default;
};

/// The result of a body: nothing on success, else the failure text.
using BodyResult = std::optional<std::string>;

/// The kind of body an entry carries.
enum class EntryKind { Test, Benchmark, BenchmarkAsTest };

class Bencher;  // the benchmark handle, defined by the run driver

/// The body of an entry: a test function, or a benchmark function taking the
/// benchmark handle. A body may also fail by a failure stop (a throw).
struct TestBody {
  EntryKind kind = EntryKind::Test;
  std::function<BodyResult()> test;
  std::function<BodyResult(Bencher&)> bench;

  static TestBody plain(std::function<BodyResult()> fn) { return {EntryKind::Test, std::move(fn), {}}; }
  static TestBody benchmark(std::function<BodyResult(Bencher&)> fn) {
    return {EntryKind::Benchmark, {}, std::move(fn)};
  }
};

/// One test of a catalogue.
struct TestEntry {
  TestDescriptor desc;
  TestBody body;
};

/// An immutable table of entries, ordered by name.
using TestCatalogue = std::span<const TestEntry* const>;

/// Turns the integer status a test function reports into a body result:
/// 0 is success, any other N the failure text "the test returned a
/// termination value with a non-zero status code (N) which indicates a failure".
BodyResult termination_result(std::int64_t status);

}  // namespace runner
