// junit.cpp - the JUnit XML report.
#include "runner/report/junit.h"

#include "runner/report/text_escape.h"
#include "runner/runtime/seconds_text.h"

namespace runner {

namespace {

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
      for (std::size_t at = name.find("::"); at != std::string_view::npos; at = name.find("::", at + 2)) {
        split = at;
      }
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

IoStatus JunitReportFormatter::on_run_start(std::size_t, std::optional<std::uint64_t>) {
  if (IoStatus written = out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); !written) return written;
  return out_.flush();
}

IoStatus JunitReportFormatter::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                              std::optional<Duration> exec_time, std::string_view output,
                                              const RunState&) {
  // Only a pass and a failure show their output, and the driver keeps theirs
  // until the run finishes.
  const bool shows_output = outcome.kind == TestOutcome::Kind::Ok || outcome.kind == TestOutcome::Kind::Failed ||
                            outcome.kind == TestOutcome::Kind::FailedWithMessage;
  results_.push_back({desc, outcome, exec_time.value_or(Duration{0}), shows_output ? output : std::string_view()});
  return {};
}

namespace {

/// Writes the pieces of one result, each in one write (large output in
/// chunks); nothing for an ignored test.
IoStatus write_result(PieceWriter& out, const JunitResult& result, bool display_output) {
  const JunitNames names = junit_names(result.descriptor);
  const auto opening = [&](std::string_view class_prefix, const std::string& time) {
    out.append("<testcase classname=\"");
    out.append(class_prefix);
    write_xml_attribute(out, names.class_name);
    out.append("\" name=\"");
    write_xml_attribute(out, names.test_name);
    out.append("\" time=\"");
    out.append(time);
    out.append('"');
  };
  const auto piece = [&out](std::string_view text) {
    out.append(text);
    return out.end_piece();
  };
  const auto output_pieces = [&](std::string_view open_piece, std::string_view output) -> IoStatus {
    if (IoStatus s = piece(open_piece); !s) return s;
    write_cdata(out, output);
    if (IoStatus s = out.end_piece(); !s) return s;
    return piece("</system-out>");
  };
  const std::string time = plain_seconds(result.duration);
  switch (result.outcome.kind) {
    case TestOutcome::Kind::Ok: {
      opening("", time);
      if (IoStatus s = out.end_piece(); !s) return s;
      const std::string_view output = display_output ? result.output : std::string_view();
      if (output.empty()) return piece("/>");
      if (IoStatus s = output_pieces("><system-out>", output); !s) return s;
      return piece("</testcase>");
    }
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage: {
      opening("", time);
      if (IoStatus s = piece(">"); !s) return s;
      if (result.outcome.kind == TestOutcome::Kind::Failed) {
        out.append("<failure type=\"assert\"/>");
      } else {
        out.append("<failure message=\"");
        write_xml_attribute(out, result.outcome.message);
        out.append("\" type=\"assert\"/>");
      }
      if (IoStatus s = out.end_piece(); !s) return s;
      if (!result.output.empty()) {
        if (IoStatus s = output_pieces("<system-out>", result.output); !s) return s;
      }
      return piece("</testcase>");
    }
    case TestOutcome::Kind::TimeLimitExceeded:
      opening("", time);
      if (IoStatus s = piece(">"); !s) return s;
      if (IoStatus s = piece("<failure type=\"timeout\"/>"); !s) return s;
      return piece("</testcase>");
    case TestOutcome::Kind::Ignored:
      return {};
    case TestOutcome::Kind::Bench:
      opening("benchmark::", plain_decimal(result.outcome.bench.sum));
      return piece(" />");
  }
  return {};
}

}  // namespace

IoResult<bool> JunitReportFormatter::on_run_finish(const RunState& state) {
  const std::vector<JunitResult> results = std::move(results_);
  results_.clear();

  PieceWriter out(out_);
  const auto piece = [&out](std::string_view text) {
    out.append(text);
    return out.end_piece();
  };
  IoStatus status = piece("<testsuites>");
  if (status) {
    status = piece("<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
                   std::to_string(state.failed) + "\" tests=\"" + std::to_string(state.total) + "\" skipped=\"" +
                   std::to_string(state.ignored) + "\" >");
  }
  for (auto result = results.begin(); status && result != results.end(); ++result) {
    status = write_result(out, *result, state.display_output);
  }
  for (std::string_view end : {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"}) {
    if (status) status = piece(end);
  }
  if (status) status = out_.flush();
  if (!status) return status.error();
  return state.failed == 0;
}

}  // namespace runner
