// junit.cpp - the JUnit XML report.
#include "runner/report/junit.h"

#include "runner/report/number.h"
#include "runner/runtime/utf8.h"

namespace runner {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

/// Whether XML 1.0 allows the code point anywhere in a document.
bool xml_allows(char32_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

/// The text as valid UTF-8 holding only characters XML allows; everything
/// else becomes U+FFFD.
std::string xml_text(std::string_view bytes) {
  const std::string valid = utf8_lossy(bytes);
  std::string out;
  out.reserve(valid.size());
  for (std::string_view rest = valid; !rest.empty();) {
    const Utf8Char c = first_utf8_char(rest);
    if (xml_allows(c.code)) {
      out += c.bytes;
    } else {
      out += kReplacement;
    }
    rest.remove_prefix(c.bytes.size());
  }
  return out;
}

/// Replaces every occurrence of `from`, left to right, in one pass.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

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

std::string xml_attribute(std::string_view text) {
  std::string out;
  for (char c : xml_text(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#xA;"; break;
      case '\t': out += "&#x9;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string cdata_form(std::string_view output) {
  std::string text = replace_all(xml_text(output), "]]>", "]]]]><![CDATA[>");
  text = replace_all(text, "<?", "<]]><![CDATA[?");
  text = replace_all(text, "\n", "]]>&#xA;<![CDATA[");
  text = replace_all(text, "<![CDATA[]]>", "");
  return "<![CDATA[" + text + "]]>";
}

IoStatus JunitReportFormatter::on_run_start(std::size_t, std::optional<std::uint64_t>) {
  if (IoStatus written = out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); !written) return written;
  return out_.flush();
}

IoStatus JunitReportFormatter::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                              std::optional<Duration> exec_time, std::string_view output,
                                              const RunState&) {
  results_.push_back({desc, outcome, exec_time.value_or(Duration{0}), std::string(output)});
  return {};
}

namespace {

/// The pieces of one result, in order; empty for an ignored test.
std::vector<std::string> result_pieces(const JunitResult& result, bool show_output) {
  const JunitNames names = junit_names(result.descriptor);
  const std::string name_and_time = "\" name=\"" + xml_attribute(names.test_name) + "\" time=\"";
  const std::string opening = "<testcase classname=\"" + xml_attribute(names.class_name) + name_and_time +
                              plain_seconds(result.duration) + "\"";
  const bool has_output = !result.output.empty();
  switch (result.outcome.kind) {
    case TestOutcome::Kind::Ok:
      if (has_output && show_output) {
        return {opening, "><system-out>", cdata_form(result.output), "</system-out>", "</testcase>"};
      }
      return {opening, "/>"};
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage: {
      std::vector<std::string> pieces{opening + ">"};
      if (result.outcome.kind == TestOutcome::Kind::Failed) {
        pieces.emplace_back("<failure type=\"assert\"/>");
      } else {
        pieces.push_back("<failure message=\"" + xml_attribute(result.outcome.message) + "\" type=\"assert\"/>");
      }
      if (has_output) {
        pieces.insert(pieces.end(), {"<system-out>", cdata_form(result.output), "</system-out>"});
      }
      pieces.emplace_back("</testcase>");
      return pieces;
    }
    case TestOutcome::Kind::TimeLimitExceeded:
      return {opening + ">", "<failure type=\"timeout\"/>", "</testcase>"};
    case TestOutcome::Kind::Ignored:
      return {};
    case TestOutcome::Kind::Bench:
      return {"<testcase classname=\"benchmark::" + xml_attribute(names.class_name) + name_and_time +
              plain_decimal(result.outcome.bench.sum) + "\" />"};
  }
  return {};
}

}  // namespace

IoResult<bool> JunitReportFormatter::on_run_finish(const RunState& state) {
  const std::vector<JunitResult> results = std::move(results_);
  results_.clear();

  const auto write_all = [this](const std::vector<std::string>& pieces) -> IoStatus {
    for (const std::string& piece : pieces) {
      if (IoStatus written = out_.write(piece); !written) return written;
    }
    return {};
  };
  IoStatus status = write_all(
      {"<testsuites>",
       "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" + std::to_string(state.failed) +
           "\" tests=\"" + std::to_string(state.total) + "\" skipped=\"" + std::to_string(state.ignored) + "\" >"});
  for (auto result = results.begin(); status && result != results.end(); ++result) {
    status = write_all(result_pieces(*result, state.display_output));
  }
  if (status) status = write_all({"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"});
  if (status) status = out_.flush();
  if (!status) return status.error();
  return state.failed == 0;
}

}  // namespace runner
