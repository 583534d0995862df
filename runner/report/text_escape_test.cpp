// text_escape_test.cpp - the piece writer and the one-pass escapers, whatever the chunk size.
#include "runner/report/text_escape.h"

#include <gtest/gtest.h>

#include "runner/report/json.h"
#include "runner/report/junit.h"

namespace runner {
namespace {

// Inputs that reach most escaping paths at once. They include the ESC control byte, a CDATA
// terminator, '<?', CR LF, NUL, DEL, a stray 0xFF, a valid two-byte character, a character XML
// forbids, a CDATA opener, a character cut short at the end, and a long run of line feeds ending
// in ']]>>>>>'.
const std::string kHostile[] = {
    "",
    "plain",
    std::string("\x1b[31m]]>\n\n<?x\r\n\"\\\t") + '\0' + "\x7f\xFF\xC3\xA9\xEF\xBF\xBE<![CDATA[\n]]]>",
    "\xE2\x82",  // a character cut short at the end
    std::string(300, '\n') + "]]" + std::string(5, '>'),
};

// Runs `write` on a writer with the given chunk size over an in-memory sink and returns all that
// reached it; it fails the test if the final flush reports an error.
template <class Write>
std::string written_in_chunks(std::size_t chunk, Write write) {
  StringSink sink;
  PieceWriter out(sink, chunk);
  write(out);
  EXPECT_TRUE(out.end_piece().ok());
  return sink.str();
}

// With chunk 8, the four bytes of the first piece stay buffered until end_piece. The 20-byte run
// exceeds the chunk, so the sink holds 4 + 20 = 24 bytes before the second end_piece.
TEST(PieceWriter, SmallPieceIsOneWriteAndLargeOnesGoInChunks) {
  StringSink sink;
  PieceWriter out(sink, 8);
  out.append("abc");
  out.append('d');
  EXPECT_EQ(sink.write_count(), 0u) << "nothing written before the piece ends";
  ASSERT_TRUE(out.end_piece().ok());
  EXPECT_EQ(sink.write_count(), 1u);
  out.append(std::string(20, 'x'));
  EXPECT_EQ(sink.str().size(), 24u) << "a run longer than the chunk goes out at once";
  ASSERT_TRUE(out.end_piece().ok());
  EXPECT_EQ(sink.write_count(), 2u) << "and the empty rest writes nothing";
}

TEST(PieceWriter, KeepsTheFirstErrorAndWritesNothingAfterIt) {
  StringSink sink;
  // The expected result shows that only 'abcd' reaches the sink. The error then sticks, so the
  // later 'gh' is dropped rather than written.
  sink.fail_after(4);
  PieceWriter out(sink, 4);
  out.append("abcdef");
  out.append("gh");
  const IoStatus status = out.end_piece();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::BrokenPipe);
  EXPECT_EQ(sink.str(), "abcd");
}

TEST(PieceWriter, RestartStartsAFreshPieceAfterAnErrorOrALargePiece) {
  StringSink failing;
  failing.fail_after(2);
  PieceWriter broken(failing, 4);
  broken.append("abcdef");
  ASSERT_FALSE(broken.end_piece().ok());
  // restart drops the stored error, so the empty piece that follows reports success.
  broken.restart();
  EXPECT_TRUE(broken.end_piece().ok()) << "the error belonged to the piece before";

  StringSink sink;
  PieceWriter out(sink);
  // One byte over kKeptRoom. The two expected writes show that the large run leaves as a single
  // write, and that after restart 'ab' and 'c' are buffered again into a single write.
  out.append(std::string(PieceWriter::kKeptRoom + 1, 'x'));
  ASSERT_TRUE(out.end_piece().ok());
  out.restart();
  out.append("ab");
  out.append('c');
  ASSERT_TRUE(out.end_piece().ok());
  EXPECT_EQ(sink.str(), std::string(PieceWriter::kKeptRoom + 1, 'x') + "abc");
  EXPECT_EQ(sink.write_count(), 2u);
}

TEST(TextEscape, ChunkSizeNeverChangesTheBytes) {
  for (const std::string& text : kHostile) {
    // Chunk 1 puts a flush boundary after every byte, chunk 3 splits escapes and multi-byte
    // sequences at varied offsets, and chunk 64 holds most inputs whole. The output must match the
    // string-building forms in every case.
    for (std::size_t chunk : {1u, 3u, 64u}) {
      EXPECT_EQ(written_in_chunks(chunk, [&](PieceWriter& out) { write_cdata(out, text); }), cdata_form(text));
      EXPECT_EQ(written_in_chunks(chunk, [&](PieceWriter& out) { write_xml_attribute(out, text); }),
                xml_attribute(text));
      std::string json;
      append_json_string(json, text);
      EXPECT_EQ(written_in_chunks(chunk, [&](PieceWriter& out) { write_json_string(out, text); }), json);
    }
  }
}

TEST(CdataWriter, TextAddedInPartsReadsAsOneText) {
  // Split at every position but inside a character: "]]>", "<?" and line
  // ends that straddle two parts are written as within one.
  const auto inside_a_character = [](const std::string& text, std::size_t at) {
    // A byte of the form 10xxxxxx continues a UTF-8 character, so a split before it would cut that
    // character. The end position never counts as inside.
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  for (const std::string& text : kHostile) {
    for (std::size_t at = 0; at <= text.size(); ++at) {
      // The second split steps by 7 to keep the number of cases down on the 300-line-feed input.
      for (std::size_t second = at; second <= text.size(); second += 7) {
        if (inside_a_character(text, at) || inside_a_character(text, second)) continue;
        const std::string parts = written_in_chunks(64, [&](PieceWriter& out) {
          CdataWriter(out).add(text.substr(0, at)).add(text.substr(at, second - at)).add(text.substr(second)).finish();
        });
        EXPECT_EQ(parts, cdata_form(text)) << "split at " << at << " and " << second;
      }
    }
  }
}

TEST(TextEscape, RepairsAsItGoes) {
  struct Case {
    std::string text;
    std::string json;
    std::string attribute;
    const char* why;
  };
  // The expected JSON includes the surrounding quotes; the attribute form has none.
  const Case cases[] = {
      {"\xC3", "\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD", "a lead byte cut short by the end"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80", "a four-byte character stays"},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "a surrogate is three invalid subparts"},
      {"\x7f", "\"\\u007f\"", "\x7f", "DEL is escaped in JSON and allowed in XML"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written_in_chunks(64, [&](PieceWriter& out) { write_json_string(out, c.text); }), c.json) << c.why;
    // The attribute is checked through the string-returning xml_attribute, not through the piece
    // writer.
    EXPECT_EQ(xml_attribute(c.text), c.attribute) << c.why;
  }
}

}  // namespace
}  // namespace runner
