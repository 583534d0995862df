// junit.h - the JUnit XML report.
//
// The suite element carries the run's totals, so the report writes the XML
// declaration when the run starts, keeps every result in memory in arrival
// order, and writes the rest of the document, on the same line and ending in
// a single line feed, when the run finishes. Listings never use this report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report/formatter.h"

namespace runner {

/// The class name and test name a result is reported under.
struct JunitNames {
  std::string class_name;
  std::string test_name;
  friend bool operator==(const JunitNames&, const JunitNames&) = default;
};

/// Class and test name by test kind: Integration and Unknown use a fixed
/// class; Unit splits the name at every "::", found left to right, into the
/// last segment and the rest (class "root" when there is none); Doc splits
/// at the first " - " and trims both parts (class "doc" and the whole trimmed
/// name when there is no separator).
JunitNames junit_names(const TestDescriptor& desc);

/// `text` as an attribute value, as write_xml_attribute writes it.
std::string xml_attribute(std::string_view text);

/// Captured output as CDATA sections, as write_cdata writes it.
std::string cdata_form(std::string_view output);

/// One buffered result. Its captured output is not copied: `output` views
/// the bytes the run's state keeps until the run finishes (see
/// ReportFormatter::on_test_result); empty where the document shows none.
struct JunitResult {
  TestDescriptor descriptor;
  TestOutcome outcome;
  Duration duration{0};
  std::string_view output;
};

class JunitReportFormatter : public ReportFormatter {
 public:
  explicit JunitReportFormatter(ByteSink& out) : out_(out) {}

  /// Listings use the pretty form; these write nothing.
  IoStatus on_discovery_start() override { return {}; }
  IoStatus on_test_discovered(const TestDescriptor&, std::string_view) override { return {}; }
  IoStatus on_discovery_finish(const DiscoveryTotals&) override { return {}; }

  /// Writes the XML declaration, without a line feed.
  IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
  IoStatus on_test_start(const TestDescriptor&) override { return {}; }
  IoStatus on_test_timeout(const TestDescriptor&) override { return {}; }
  /// The document holds final results only: a try that runs again is not in it.
  IoStatus on_test_retried(const TestDescriptor&, const TestOutcome&, std::optional<Duration>, std::string_view,
                           const RunState&) override {
    return {};
  }
  /// Buffers the result with a view of its output (the bytes stay with the
  /// driver); writes nothing and never fails.
  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                          std::optional<Duration> exec_time, std::string_view output,
                          const RunState& state) override;
  /// Writes the rest of the document piece by piece, with the outputs
  /// viewed since their results; stops at the first failed write.
  IoResult<bool> on_run_finish(const RunState& state) override;

 private:
  ByteSink& out_;
  std::vector<JunitResult> results_;
};

}  // namespace runner
