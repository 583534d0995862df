// junit_test.cpp - tests of the JUnit report: names, escaping, the document, a check by xmllint.
#include "runner/report/junit.h"

#include <vector>

#include <gtest/gtest.h>

#include "runner/report/peer_tool.h"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The XML declaration, which the formatter writes as a piece of its own at run start and before
// any other byte of the document.
constexpr const char* kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// The fixed end of every document here: empty system-out and system-err elements, the end tags,
// and a single line feed, which is the only one the document contains.
constexpr const char* kSuiteEnd = "<system-out/><system-err/></testsuite></testsuites>\n";

/// Keeps every write apart, to check what goes out in one piece.
class PieceSink final : public ByteSink {
 public:
  // Stores each call as a separate string, so a test can see how the formatter split the document
  // into writes; it never reports an error.
  IoStatus write(std::string_view bytes) override {
    pieces.emplace_back(bytes);
    return {};
  }
  IoStatus flush() override { return {}; }
  // Concatenates the pieces in the order they were written, giving the document as a reader would
  // see it.
  std::string joined() const {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
  std::vector<std::string> pieces;
};

// The kind defaults to Integration, which is why most expected testcases below carry classname
// "integration" and keep the whole name.
TestDescriptor make_test(std::string name, TestKind kind = TestKind::Integration) {
  TestDescriptor desc;
  desc.name = std::move(name);
  desc.kind = kind;
  desc.source_file = "tests/hardware_e2e.cpp";
  return desc;
}

// Builds the opening tags with errors fixed at 0, for example suite_start(1, 2, 1) gives
// failures="1" tests="2" skipped="1"; the space before ">" matches what the formatter writes.
std::string suite_start(std::size_t failed, std::size_t total, std::size_t skipped) {
  return "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
         std::to_string(failed) + "\" tests=\"" + std::to_string(total) + "\" skipped=\"" + std::to_string(skipped) +
         "\" >";
}

/// Reports the results the way the driver does (the outputs kept in the
/// state's lists, where the formatter views them) and returns the whole
/// document.
struct ReportedRun {
  // Declared before the formatter, so members are built in this order and the sink exists when the
  // formatter is given it.
  PieceSink sink;
  JunitReportFormatter junit{sink};
  RunState state;

  // Starts the run at once, so every test sees the declaration already written.
  ReportedRun() { EXPECT_TRUE(junit.on_run_start(0, std::nullopt).ok()); }
  void result(const TestDescriptor& desc, const TestOutcome& outcome, std::string_view output,
              std::optional<Duration> time = std::nullopt) {
    // The formatter gets the completion's copy of the output, and the completion is only then
    // moved into the state, in the driver's order.
    TestCompletion completion{0, desc, outcome, time, CapturedBytes(output)};
    EXPECT_TRUE(junit.on_test_start(desc).ok());
    EXPECT_TRUE(junit.on_test_result(desc, outcome, time, completion.output, state).ok());
    ++state.total;  // the driver's count of the run, known before it starts
    state.record(std::move(completion));
  }
  // The verdict must be readable and equal to what the caller expects, true in these tests
  // whenever no test failed; the whole document is returned either way.
  std::string finish(bool expected_verdict) {
    const IoResult<bool> verdict = junit.on_run_finish(state);
    EXPECT_TRUE(verdict.ok());
    EXPECT_EQ(verdict.ok() && verdict.value(), expected_verdict);
    return sink.joined();
  }
};

// For Unit, the class is what comes before the last of the non-overlapping "::" found from the
// left: in "a:::b" the first match wins, leaving ":b"; in "a::::b" the second match leaves the
// class "a::".
TEST(JunitNames, ByTestKind) {
  struct Case {
    std::string name;
    TestKind kind;
    JunitNames expected;
    const char* why;
  };
  const Case cases[] = {
      {"a::b", TestKind::Integration, {"integration", "a::b"}, "integration keeps the whole name"},
      {"a::b", TestKind::Unknown, {"unknown", "a::b"}, "unknown keeps the whole name"},
      {"net::tcp::connects", TestKind::Unit, {"net::tcp", "connects"}, "unit splits at the last ::"},
      {"connects", TestKind::Unit, {"root", "connects"}, "unit without :: gets the root class"},
      {"a:::b", TestKind::Unit, {"a", ":b"}, "separators are found left to right"},
      {"a::::b", TestKind::Unit, {"a::", "b"}, "an empty segment stays in the class"},
      {"net::", TestKind::Unit, {"net", ""}, "a trailing :: leaves an empty test name"},
      {" src/lib.cpp  -  example (line 3) ", TestKind::Doc, {"src/lib.cpp", "example (line 3)"},
       "doc splits at \" - \" and trims"},
      {"a - b - c", TestKind::Doc, {"a", "b - c"}, "doc with more separators splits at the first"},
      {" lonely ", TestKind::Doc, {"doc", "lonely"}, "doc without a separator"},
  };
  for (const Case& c : cases) EXPECT_EQ(junit_names(make_test(c.name, c.kind)), c.expected) << c.why;
}

// Output is wrapped in CDATA sections. Line feeds and carriage returns leave the sections as
// character references, which keeps the document on one line. "]]>" and "<?" are split across two
// sections, and bytes XML forbids or that are invalid UTF-8 are replaced.
TEST(JunitCdata, TransformSteps) {
  struct Case {
    std::string output;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {"plain", "<![CDATA[plain]]>", "wrapped"},
      {"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>", "a line feed sits between sections"},
      {"x\n", "<![CDATA[x]]>&#xA;<![CDATA[]]>", "a final line feed leaves an empty last section"},
      {"\nx", "<![CDATA[]]>&#xA;<![CDATA[x]]>", "a first line feed leaves an empty first section"},
      {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>", "no empty section between two line feeds"},
      {"]]>", "<![CDATA[]]]]><![CDATA[>]]>", "the section end is split"},
      {"<?xml", "<![CDATA[<]]><![CDATA[?xml]]>", "a processing-instruction start is split"},
      {"a]]>\n<?b", "<![CDATA[a]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?b]]>", "all steps together"},
      {"tab\t\xC3\xA9", "<![CDATA[tab\t\xC3\xA9]]>", "tab and non-ASCII stay"},
      {"a\r\nb\r", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>&#xD;<![CDATA[]]>",
       "a carriage return is a reference like a line feed (readers turn a bare one into a line feed)"},
      {"x<![CDATA[\ny", "<![CDATA[x<![CDATA[]]>&#xA;<![CDATA[y]]>",
       "a section start in the text before a line feed stays text"},
      {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>", "the last two brackets end the section"},
      {"]]\n>", "<![CDATA[]]]]>&#xA;<![CDATA[>]]>", "brackets before a line feed end nothing"},
      {"\x1b[31mred\x1b[0m", "<![CDATA[\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m]]>", "ESC is not allowed in XML"},
      {std::string("nul\0", 4) + "\x01", "<![CDATA[nul\xEF\xBF\xBD\xEF\xBF\xBD]]>", "neither are NUL and 0x01"},
      {"\xEF\xBF\xBE", "<![CDATA[\xEF\xBF\xBD]]>", "nor U+FFFE"},
      {"bad\xFF", "<![CDATA[bad\xEF\xBF\xBD]]>", "invalid UTF-8 becomes U+FFFD"},
  };
  // Each case's why is printed when its expectation fails.
  for (const Case& c : cases) EXPECT_EQ(cdata_form(c.output), c.expected) << c.why;
}

// The value sits in double quotes, so only the double quote, < and & need entities. Tab, line feed
// and carriage return become references because attribute normalization would turn them into
// spaces.
TEST(JunitAttribute, Escaping) {
  struct Case {
    std::string text;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {"generated_host_exchange_graph_runs_end_to_end", "generated_host_exchange_graph_runs_end_to_end",
       "this suite's names are unchanged"},
      {"a::b > c 'd'", "a::b > c 'd'", "'>' and the apostrophe need nothing"},
      {"say \"hi\"", "say &quot;hi&quot;", "double quote"},
      {"a<b&c", "a&lt;b&amp;c", "markup characters"},
      {"one\ntwo", "one&#xA;two", "a line feed never reaches the piece"},
      {"tab\tcr\r", "tab&#x9;cr&#xD;", "readers would turn these into spaces"},
      {"\x1b\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD", "forbidden and invalid bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_attribute(c.text), c.expected) << c.why;
}

// Ignored tests get no testcase element; they show only in the skipped count.
TEST(JunitReport, DefaultRunOfTheSuite) {
  ReportedRun run;
  for (int i = 0; i < 6; ++i) run.result(make_test("t" + std::to_string(i)), TestOutcome::ignored(), "");
  EXPECT_EQ(run.finish(true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
            "errors=\"0\" failures=\"0\" tests=\"6\" skipped=\"6\" ><system-out/><system-err/></testsuite>"
            "</testsuites>\n");
}

// No time was given, so the failure is written with time="0". The output's leading and trailing
// line feeds leave an empty first and an empty last section.
TEST(JunitReport, IgnoredThenFailingExample) {
  ReportedRun run;
  run.result(make_test("first"), TestOutcome::ignored(), "");
  run.result(make_test("second"), TestOutcome::failed(), "\npanicked\n");
  EXPECT_EQ(run.finish(false), kDeclaration + suite_start(1, 2, 1) +
                                   "<testcase classname=\"integration\" name=\"second\" time=\"0\">"
                                   "<failure type=\"assert\"/><system-out><![CDATA[]]>&#xA;<![CDATA[panicked]]>"
                                   "&#xA;<![CDATA[]]></system-out></testcase>" +
                                   kSuiteEnd);
}

// Each case runs in its own report. A pass gets a body only when display_output is set and it
// printed something, a failure always keeps its output, and a timeout never does.
TEST(JunitReport, TestcasePerOutcome) {
  struct Case {
    TestOutcome outcome;
    std::string output;
    bool show_output;
    std::optional<Duration> time;
    std::string expected;
    const char* why;
  };
  // The shared start of every integration testcase, up to the value of its time attribute.
  const std::string open = R"(<testcase classname="integration" name="t" time=")";
  const Case cases[] = {
      {TestOutcome::ok(), "out", false, {}, open + "0\"/>", "a pass is self-closing"},
      {TestOutcome::ok(), "", true, {}, open + "0\"/>", "also with --show-output when it printed nothing"},
      {TestOutcome::ok(), "out", true, milliseconds(1500),
       open + "1.5\"><system-out><![CDATA[out]]></system-out></testcase>", "--show-output shows the output"},
      {TestOutcome::failed(), "", false, nanoseconds(1'500'000),
       open + "0.0015\"><failure type=\"assert\"/></testcase>", "no system-out without output"},
      {TestOutcome::failed_with_message("expected\n \"x\" & <y>"), "out", false, {},
       open + "0\"><failure message=\"expected&#xA; &quot;x&quot; &amp; &lt;y>\" type=\"assert\"/>"
              "<system-out><![CDATA[out]]></system-out></testcase>",
       "the message is an escaped attribute"},
      {TestOutcome::time_limit_exceeded(), "out", true, milliseconds(2000),
       open + "2\"><failure type=\"timeout\"/></testcase>", "a timeout never shows output"},
      {TestOutcome::bench_result({0, 0, 1250.5, 0}), "out", true, {},
       R"(<testcase classname="benchmark::integration" name="t" time="1250.5" />)", "a benchmark shows its sum"},
  };
  for (const Case& c : cases) {
    ReportedRun run;
    // Set before the result is reported, because the formatter reads it from the state in
    // on_test_result.
    run.state.display_output = c.show_output;
    run.result(make_test("t"), c.outcome, c.output, c.time);
    const std::string document = run.finish(!c.outcome.is_failure());
    // The failure count comes from the state after finish, so the head is compared separately from
    // the per-case body.
    const std::string head = kDeclaration + suite_start(run.state.failed, 1, 0);
    ASSERT_EQ(document.substr(0, head.size()), head) << c.why;
    EXPECT_EQ(document.substr(head.size()), c.expected + kSuiteEnd) << c.why;
  }
}

// The results arrive in reverse name order and must come out unsorted. Nothing after the
// declaration is written until the run finishes.
TEST(JunitReport, ResultsInArrivalOrderAndOnePiecePerWrite) {
  ReportedRun run;
  run.result(make_test("z_last_by_name"), TestOutcome::ok(), "");
  run.result(make_test("a_first_by_name"), TestOutcome::ok(), "");
  EXPECT_EQ(run.sink.pieces, std::vector<std::string>{kDeclaration}) << "nothing but the declaration until the end";
  run.finish(true);
  // suite_start's first 12 characters are "<testsuites>", which goes out as its own piece; each
  // testcase's opening and its "/>" are separate writes too.
  EXPECT_EQ(run.sink.pieces, (std::vector<std::string>{
                                 kDeclaration, "<testsuites>", suite_start(0, 2, 0).substr(12),
                                 R"(<testcase classname="integration" name="z_last_by_name" time="0")", "/>",
                                 R"(<testcase classname="integration" name="a_first_by_name" time="0")", "/>",
                                 "<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"}));
}

// Four tests filtered out before the run count neither as tests nor as skipped.
TEST(JunitReport, FilteredOutIsNotShown) {
  ReportedRun run;
  run.state.filtered_out = 4;
  run.result(make_test("t"), TestOutcome::ok(), "");
  run.result(make_test("u"), TestOutcome::ok(), "");
  EXPECT_NE(run.finish(true).find(R"(tests="2" skipped="0" >)"), std::string::npos);
}

// The sink is set to fail past the declaration plus "<testsuites>". on_test_result still succeeds
// because it writes nothing, and the error shows up only in on_run_finish.
TEST(JunitReport, WriteErrorStopsTheDocument) {
  StringSink sink;
  JunitReportFormatter junit(sink);
  ASSERT_TRUE(junit.on_run_start(1, std::nullopt).ok());
  sink.fail_after(sink.str().size() + std::string_view("<testsuites>").size());
  RunState state;
  state.total = 1;
  ASSERT_TRUE(junit.on_test_result(make_test("t"), TestOutcome::ok(), std::nullopt, "", state).ok());
  const IoResult<bool> verdict = junit.on_run_finish(state);
  ASSERT_FALSE(verdict.ok());
  EXPECT_EQ(verdict.error().kind(), ErrorKind::BrokenPipe);
  EXPECT_EQ(sink.str(), std::string(kDeclaration) + "<testsuites>") << "pieces written so far stay";
}

// The document is checked by an outside parser, so the test is skipped where xmllint cannot be
// found.
TEST(JunitReport, HostileDocumentPassesXmllintAndReadsBack) {
  if (!testing_support::peer_available("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  // Mixes terminal escapes, a CDATA end and start, a processing instruction, markup characters,
  // quotes, line feeds, carriage returns, a tab, a NUL, and bytes that are invalid or not allowed
  // in XML.
  const std::string hostile =
      std::string("\x1b[1mbold\x1b[0m ]]> <?pi?> & \"q\" \n\n\r\t <![CDATA[\nnul") + '\0' +
      " \xFF \xEF\xBF\xBF end\r\n";
  // What a reader gets back: the forbidden characters and the invalid byte
  // replaced, nothing else changed.
  const std::string readable = "\xEF\xBF\xBD[1mbold\xEF\xBF\xBD[0m ]]> <?pi?> & \"q\" \n\n\r\t <![CDATA[\nnul"
                               "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD end\r\n";
  // System-out reads back the same as the attribute values, since the split sections and
  // references rejoin into the original text.
  const std::string& readable_cdata = readable;

  ReportedRun run;
  run.state.display_output = true;
  // The first test carries the hostile text as its Unit name, as its failure message and as its
  // output, so every escaping path is exercised.
  run.result(make_test(hostile, TestKind::Unit), TestOutcome::failed_with_message(hostile), hostile);
  run.result(make_test("ok <&>"), TestOutcome::ok(), hostile);
  // A timeout: its output must be absent (count 0) even with display_output set.
  run.result(make_test("slow\""), TestOutcome::time_limit_exceeded(), hostile);
  const std::string document = run.finish(false);
  // Every line feed inside the text went out as a reference, so the only one is the final one.
  EXPECT_EQ(document.find('\n'), document.size() - 1) << "one line";

  // "-" makes xmllint read the document from standard input; --noout prints nothing, and status 0
  // means the document parsed.
  const auto lint = testing_support::run_peer("xmllint --noout -", document);
  ASSERT_TRUE(lint.has_value());
  EXPECT_EQ(lint->status, 0) << document;

  const std::vector<std::pair<std::string, std::string>> reads = {
      {"xmllint --xpath 'string(//testcase[1]/system-out)' -", readable_cdata},
      {"xmllint --xpath 'string(//testcase[1]/failure/@message)' -", readable},
      {"xmllint --xpath 'string(//testcase[1]/@name)' -", readable},
      {"xmllint --xpath 'string(//testcase[2]/system-out)' -", readable_cdata},
      {"xmllint --xpath 'string(//testcase[2]/@name)' -", "ok <&>"},
      {"xmllint --xpath 'count(//testcase[3]/system-out)' -", "0"},
      {"xmllint --xpath 'string(//testcase[3]/@name)' -", "slow\""},
  };
  for (const auto& [command, want] : reads) {
    const auto read = testing_support::run_peer(command, document);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->output, want + "\n") << command;  // xmllint ends what it prints with a line feed
  }
}

}  // namespace
}  // namespace runner
