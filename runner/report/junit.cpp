// junit.cpp - the JUnit XML report.
#include "runner/report/junit.h"

#include "runner/report/text_escape.h"
#include "runner/runtime/seconds_text.h"

namespace runner {

namespace {

// Strips the six ASCII whitespace characters from both ends; an empty or all-whitespace view gives
// an empty view, because find_first_not_of then returns npos.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

JunitNames junit_names(const TestDescriptor& desc) {
  const std::string_view name = desc.name;
  switch (desc.kind) {
    case TestKind::Integration:
      return {"integration", desc.name};
    case TestKind::Unknown:
      return {"unknown", desc.name};
    case TestKind::Unit: {
      // The separators are found left to right, so in a run of three colons
      // the first two separate and the third starts the next segment.
      std::size_t split = std::string_view::npos;
      // Each search starts two past the last match, so split ends at the last "::". For
      // "mod::tests::it_works" it is 10, which gives class "mod::tests" and test "it_works".
      for (std::size_t at = name.find("::"); at != std::string_view::npos; at = name.find("::", at + 2)) {
        split = at;
      }
      // With no separator, the whole name is the test and the class is "root".
      if (split == std::string_view::npos) return {"root", desc.name};
      return {std::string(name.substr(0, split)), std::string(name.substr(split + 2))};
    }
    case TestKind::Doc: {
      const std::size_t split = name.find(" - ");
      if (split == std::string_view::npos) return {"doc", std::string(trim(name))};
      return {std::string(trim(name.substr(0, split))), std::string(trim(name.substr(split + 3)))};
    }
  }
  return {"unknown", desc.name};
}

std::string xml_attribute(std::string_view text) { return escaped_string(text, write_xml_attribute); }

std::string cdata_form(std::string_view output) { return escaped_string(output, write_cdata); }

// The testsuites element has to wait for the totals known in on_run_finish, so only the
// declaration goes out here, flushed at once.
IoStatus JunitReportFormatter::on_run_start(std::size_t, std::optional<std::uint64_t>) {
  if (IoStatus written = out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); !written) return written;
  return out_.flush();
}

IoStatus JunitReportFormatter::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                              std::optional<Duration> exec_time, std::string_view output,
                                              const RunState& state) {
  // Only a failure and, with --show-output, a pass show their output, and
  // the driver keeps theirs until the run finishes (a pass's only then).
  const bool shows_output = (outcome.kind == TestOutcome::Kind::Ok && state.display_output) ||
                            outcome.kind == TestOutcome::Kind::Failed ||
                            outcome.kind == TestOutcome::Kind::FailedWithMessage;
  // Ignored, timed-out and bench results keep an empty view, as does a pass without
  // display_output. A missing time is stored as zero.
  results_.push_back({desc, outcome, exec_time.value_or(Duration{0}), shows_output ? output : std::string_view()});
  return {};
}

namespace {

/// Writes the pieces of one result, each in one write (large output in
/// chunks).
class ResultWriter {
 public:
  // The writer holds references, so it must not outlive out or result. names_ is derived once from
  // the descriptor.
  ResultWriter(PieceWriter& out, const JunitResult& result)
      : out_(out), result_(result), names_(junit_names(result.descriptor)) {}

  /// The result's test case; nothing for an ignored test.
  IoStatus write(bool display_output) {
    switch (result_.outcome.kind) {
      case TestOutcome::Kind::Ok: return pass(display_output ? result_.output : std::string_view());
      case TestOutcome::Kind::Failed:
      case TestOutcome::Kind::FailedWithMessage: return failure();
      case TestOutcome::Kind::TimeLimitExceeded:
        // A timeout's test case holds an empty failure element of type timeout and never its
        // output.
        opening("", plain_seconds(result_.duration));
        if (IoStatus s = piece(">"); !s) return s;
        if (IoStatus s = piece("<failure type=\"timeout\"/>"); !s) return s;
        return piece("</testcase>");
      case TestOutcome::Kind::Ignored: return {};
      case TestOutcome::Kind::Bench:
        // A benchmark reports its bench sum as the time, prefixes its class with "benchmark::" and
        // has no children.
        opening("benchmark::", plain_decimal(result_.outcome.bench.sum));
        return piece(" />");
    }
    return {};
  }

 private:
  // Writes the start tag up to its last attribute without closing it, so the caller chooses a
  // self-closing end or children. The caller also ends the piece.
  void opening(std::string_view class_prefix, const std::string& time) {
    out_.append("<testcase classname=\"");
    out_.append(class_prefix);
    write_xml_attribute(out_, names_.class_name);
    out_.append("\" name=\"");
    write_xml_attribute(out_, names_.test_name);
    out_.append("\" time=\"");
    out_.append(time);
    out_.append('"');
  }

  IoStatus piece(std::string_view text) {
    out_.append(text);
    return out_.end_piece();
  }

  // Writes three pieces: the opening text, the output as CDATA on its own, and the closing
  // system-out tag. The caller closes the test case.
  IoStatus output_pieces(std::string_view open_piece, std::string_view output) {
    if (IoStatus s = piece(open_piece); !s) return s;
    write_cdata(out_, output);
    if (IoStatus s = out_.end_piece(); !s) return s;
    return piece("</system-out>");
  }

  IoStatus pass(std::string_view output) {
    opening("", plain_seconds(result_.duration));
    if (IoStatus s = out_.end_piece(); !s) return s;
    if (output.empty()) return piece("/>");
    if (IoStatus s = output_pieces("><system-out>", output); !s) return s;
    return piece("</testcase>");
  }

  IoStatus failure() {
    opening("", plain_seconds(result_.duration));
    if (IoStatus s = piece(">"); !s) return s;
    if (result_.outcome.kind == TestOutcome::Kind::Failed) {
      out_.append("<failure type=\"assert\"/>");
    } else {
      out_.append("<failure message=\"");
      write_xml_attribute(out_, result_.outcome.message);
      out_.append("\" type=\"assert\"/>");
    }
    if (IoStatus s = out_.end_piece(); !s) return s;
    // Output is written whenever it was buffered, regardless of display_output, because
    // on_test_result keeps it for every failure.
    if (!result_.output.empty()) {
      if (IoStatus s = output_pieces("<system-out>", result_.output); !s) return s;
    }
    return piece("</testcase>");
  }

  PieceWriter& out_;
  const JunitResult& result_;
  const JunitNames names_;
};

}  // namespace

IoResult<bool> JunitReportFormatter::on_run_finish(const RunState& state) {
  // Moving the buffer out and clearing it leaves results_ empty for a later run, even if a write
  // fails partway.
  const std::vector<JunitResult> results = std::move(results_);
  results_.clear();

  PieceWriter out(out_);
  const auto piece = [&out](std::string_view text) {
    out.append(text);
    return out.end_piece();
  };
  IoStatus status = piece("<testsuites>");
  if (status) {
    // The totals come from the run state, not from the buffered results, and errors is always zero
    // in this report.
    status = piece("<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
                   std::to_string(state.failed) + "\" tests=\"" + std::to_string(state.total) + "\" skipped=\"" +
                   std::to_string(state.ignored) + "\" >");
  }
  // Results stop at the first failed write. Each closing piece below is also skipped once a write
  // has failed, and that status is what gets returned.
  for (auto result = results.begin(); status && result != results.end(); ++result) {
    status = ResultWriter(out, *result).write(state.display_output);
  }
  for (std::string_view end : {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"}) {
    if (status) status = piece(end);
  }
  if (status) status = out_.flush();
  if (!status) return status.error();
  return state.failed == 0;
}

}  // namespace runner
