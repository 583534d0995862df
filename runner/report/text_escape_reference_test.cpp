// text_escape_reference_test.cpp - the escapers against the plain reference of text_escape_reference.h. The
// writers test several bytes at once (16 or 8, see text_escape.cpp): every
// byte that needs a look is put at every position around the edges of those
// blocks and of the short last block. Also built with the portable block test
// (TEXT_ESCAPE_PORTABLE_SCAN) as text_escape_portable_tests.
#include <gtest/gtest.h>

#include <string>

#include "runner/report/text_escape.h"
#include "runner/report/text_escape_reference.h"
#include "runner/runtime/utf8.h"

namespace runner {
namespace {

template <class Write>
std::string written(Write write) {
  StringSink sink;
  PieceWriter out(sink, 64);
  write(out);
  EXPECT_TRUE(out.end_piece().ok());
  return sink.str();
}

void expect_as_reference(const std::string& text) {
  SCOPED_TRACE(::testing::PrintToString(text));
  EXPECT_EQ(written([&](PieceWriter& out) { write_json_string(out, text); }), reference::json_string(text));
  EXPECT_EQ(written([&](PieceWriter& out) { write_xml_attribute(out, text); }), reference::xml_attribute(text));
  EXPECT_EQ(written([&](PieceWriter& out) { write_cdata(out, text); }), reference::cdata(text));
  EXPECT_EQ(written([&](PieceWriter& out) {
              CdataWriter(out, CdataWriter::LineFeeds::InText).add(text).finish();
            }),
            reference::cdata(text, true));
  EXPECT_EQ(written([&](PieceWriter& out) { write_repaired(out, text); }), utf8_lossy(text));
}

TEST(TextEscapeReference, EveryByteThatNeedsALookAtEveryPosition) {
  const std::string needs_a_look[] = {
      "\n", "\t", "\r", "\r\n", std::string(1, '\0'), "\x01", "\x1F", "\x7F", "\"", "\\", "&", "<", ">",
      "?", "]]>", "<?", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80", "\xC3",
      "\xE2\x82", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBF",
  };
  for (const std::string& piece : needs_a_look) {
    for (std::size_t at = 0; at <= 40; ++at) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, 40 - at}) {
        // Plain text around it holds the bytes that are plain in one writer
        // and not in another (space, '~', the last below 0x7F).
        std::string text;
        for (std::size_t k = 0; k < at; ++k) text += "a ~}"[k % 4];
        text += piece;
        text.append(after, 'z');
        expect_as_reference(text);
      }
    }
  }
}

TEST(TextEscapeReference, RunsOfOneByteAcrossBlocks) {
  for (const char c : {'\n', '\r', '"', '\x01', '>', '?', '\t', ']'}) {
    for (std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{15}}) {
      for (std::size_t length = 1; length <= 40; ++length) {
        expect_as_reference(std::string(at, 'x') + std::string(length, c) + "y" + std::string(1, c));
      }
    }
  }
  expect_as_reference(std::string(10000, '\n') + "]" + std::string(5000, '"'));
}

TEST(TextEscapeReference, ValidTextOfEveryLength) {
  std::string text;
  for (std::size_t k = 0; k < 70; ++k) {
    text += k % 5 == 0 ? "\xC3\xA9" : "word";
    expect_as_reference(text);
  }
}

}  // namespace
}  // namespace runner
