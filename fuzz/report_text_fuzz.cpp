// report_text_fuzz.cpp - arbitrary captured output and report settings
// through the report escapers and the QEL_TEST_REPORT parser.
//
// Input: the first byte picks a chunk size (1 to 256) for the piece writer;
// the rest is the text. Each escaper's output must be the plain reference's
// (text_escape_reference.h), well-formed UTF-8, the same whatever the chunk
// size, free of raw control characters (JSON) and of
// line feeds (one-line CDATA), and every CDATA section it opens must be
// closed before the next one opens. The text as a QEL_TEST_REPORT value
// must parse into paths found in it, or be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runner/cli/environment_settings.h"
#include "runner/report/text_escape.h"
#include "runner/report/text_escape_reference.h"
#include "runner/runtime/utf8.h"

namespace {

using namespace runner;

void check(bool condition) {
  if (!condition) std::abort();
}

template <class Write>
std::string written(std::size_t chunk, Write write) {
  StringSink sink;
  PieceWriter out(sink, chunk);
  write(out);
  check(out.end_piece().ok());
  return sink.str();
}

void check_sections(std::string_view cdata) {
  bool open = false;
  for (std::size_t at = 0; at < cdata.size(); ++at) {
    if (cdata.substr(at, 9) == "<![CDATA[" && !open) {
      open = true;
      at += 8;
    } else if (cdata.substr(at, 3) == "]]>" && open) {
      open = false;
      at += 2;
    } else if (!open) {
      check(cdata.substr(at, 5) == "&#xA;" || cdata.substr(at, 5) == "&#xD;");
      at += 4;
    }
  }
  check(!open);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string json = written(chunk, [&](PieceWriter& out) { write_json_string(out, text); });
  check(json == written(4096, [&](PieceWriter& out) { write_json_string(out, text); }));
  check(json == reference::json_string(text));
  check(is_valid_utf8(json));
  for (char c : json) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);

  const std::string cdata = written(chunk, [&](PieceWriter& out) { write_cdata(out, text); });
  check(cdata == written(4096, [&](PieceWriter& out) { write_cdata(out, text); }));
  check(cdata == reference::cdata(text));
  check(written(chunk, [&](PieceWriter& out) {
          CdataWriter(out, CdataWriter::LineFeeds::InText).add(text).finish();
        }) == reference::cdata(text, true));
  check(is_valid_utf8(cdata));
  check(cdata.find('\n') == std::string::npos);
  check_sections(cdata);

  const std::string attribute = written(chunk, [&](PieceWriter& out) { write_xml_attribute(out, text); });
  check(attribute == reference::xml_attribute(text));
  check(written(chunk, [&](PieceWriter& out) { write_repaired(out, text); }) == utf8_lossy(text));
  check(is_valid_utf8(attribute));
  check(attribute.find_first_of("\n\r\t\"<") == std::string::npos);

  if (const std::optional<ReportFileRequest> request = parse_report_files(text)) {
    const std::optional<std::string> paths[] = {request->json_path, request->junit_path, request->trace_path};
    for (std::size_t i = 0; i < 3; ++i) {
      check(!paths[i] || (!paths[i]->empty() && text.find(*paths[i]) != std::string_view::npos));
      for (std::size_t j = i + 1; j < 3; ++j) check(!paths[i] || paths[i] != paths[j]);
    }
  }
  return 0;
}
