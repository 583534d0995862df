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

/// `text` as an attribute value: invalid UTF-8 and characters XML forbids
/// become U+FFFD, and '&', '<', '"', line feed, tab and carriage return
/// become references, so the value never ends the attribute or the line and
/// reads back unchanged.
std::string xml_attribute(std::string_view text);

/// Captured output as one or more CDATA sections: decoded as UTF-8 (invalid
/// sequences and characters XML forbids become U+FFFD), "]]>" and "<?" split
/// across sections, and each line feed written as "&#xA;" between sections,
/// with no empty section between two line feeds.
std::string cdata_form(std::string_view output);

/// One buffered result.
struct JunitResult {
  TestDescriptor descriptor;
  TestOutcome outcome;
  Duration duration{0};
  std::string output;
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
  /// Buffers the result; writes nothing and never fails.
  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                          std::optional<Duration> exec_time, std::string_view output,
                          const RunState& state) override;
  /// Writes the rest of the document piece by piece; stops at the first
  /// failed write.
  IoResult<bool> on_run_finish(const RunState& state) override;

 private:
  ByteSink& out_;
  std::vector<JunitResult> results_;
};

}  // namespace runner
