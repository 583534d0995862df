// durations_file_test.cpp - the durations of an earlier run's report file:
// what each form gives, what stays unknown, and malformed text named by line.
#include "runner/cli/durations_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "runner/cli/test_support.h"
#include "runner/runtime/temp_dir_test_support.h"

namespace runner {
namespace {

using cli_test::failure_text;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Known = std::map<std::string, nanoseconds, std::less<>>;

// Malformed text and the error that names it.
struct TextAndError {
  const char* text;
  const char* error;
};

// Most lines here give nothing: the suite line, the start line, the ignored test even though it
// has a time, the untimed ok, and the bench line. The line for `b` carries quotes, braces and
// brackets inside a string and values nested in `extra`, none of which may end the object early;
// blanks and a carriage return surround it. `a` is given twice and its later 3 s replaces 1.5 s.
// The last line has no line feed and is still read.
TEST(JsonDurations, ResultLinesWithATimeGiveIt) {
  const std::string text =
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 5 }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"a\" }\n"
      "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\", \"exec_time\": 1.5 }\n"
      "\n"
      "  { \"type\": \"test\", \"name\": \"b\", \"event\": \"failed\", \"exec_time\": 0.000000001, "
      "\"stdout\": \"x\\\"{[\\n\", \"extra\": {\"n\": [1, -2.5e+3, true, null, {}]} }  \r\n"
      "{ \"type\": \"test\", \"name\": \"ignored\", \"event\": \"ignored\", \"exec_time\": 9 }\n"
      "{ \"type\": \"test\", \"name\": \"untimed\", \"event\": \"ok\" }\n"
      "{ \"type\": \"test\", \"name\": \"n\\u00e9\\ud83d\\ude00\\t\", \"event\": \"ok\", \"exec_time\": 2 }\n"
      "{ \"type\": \"bench\", \"name\": \"c\", \"median\": 5, \"deviation\": 0 }\n"
      "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"failed\", \"exec_time\": 3 }";  // last wins, no line feed
  // The first character that is not blank is `{`, so parse_durations takes the JSON lines path.
  const DurationsParse parse = parse_durations(text);
  EXPECT_EQ(parse.error, "");
  // 0.000000001 s comes out as exactly one nanosecond, so the fraction is kept down to
  // nanoseconds. The escaped name, a surrogate pair included, is compared as its UTF-8 bytes.
  EXPECT_EQ(parse.durations.known, (Known{{"a", milliseconds(3000)},
                                          {"b", nanoseconds(1)},
                                          {"n\xc3\xa9\xf0\x9f\x98\x80\t", milliseconds(2000)}}));
}

// None of these has a character that is not blank, so each one goes down the JSON path and every
// line is skipped as blank. The third case shows that a carriage return counts as blank.
TEST(JsonDurations, EmptyOrBlankTextKnowsNoTest) {
  for (const char* text : {"", "\n\n", "  \r\n"}) {
    const DurationsParse parse = parse_durations(text);
    EXPECT_EQ(parse.error, "") << text;
    EXPECT_TRUE(parse.durations.known.empty()) << text;
  }
}

// Syntax errors give the line from 1 and the column from 1 within that line. For example, in `{
// "a": 1 } x` the object ends at offset 10, the blank is skipped to offset 11, and so the error is
// at column 12. Errors about a time carry no column. `1e3` is valid JSON, but it is refused as
// seconds because it has an exponent.
TEST(JsonDurations, MalformedLinesAreNamed) {
  const TextAndError cases[] = {
      {"not json", "line 1: the line is not a JSON object (column 1)"},
      {"{}\n[1]", "line 2: the line is not a JSON object (column 1)"},
      {"{ \"type\": \"test\", \"event\": \"ok\", \"name\": \"t\", \"exec_time\": 1 }\nnot json",
       "line 2: the line is not a JSON object (column 1)"},
      {"{ \"a\": 1 } x", "line 1: text after the object (column 12)"},
      {"{ \"a\" 1 }", "line 1: `:` is missing after a member name (column 7)"},
      {"{ \"a\": 1 \"b\": 2 }", "line 1: `,` or `}` is missing after a member (column 10)"},
      {"{ a: 1 }", "line 1: a member name is missing (column 3)"},
      {"{ \"a\": [1 2] }", "line 1: `,` or `]` is missing after an element (column 11)"},
      {"{ \"a\": \"open }", "line 1: a string is not closed (column 15)"},
      {"{ \"a\": \"\t\" }", "line 1: a control character inside a string (column 10)"},
      {"{ \"a\": \"\\x\" }", "line 1: an escape that is not JSON (column 11)"},
      {"{ \"a\": \"\\u12\" }", "line 1: an escape that is not JSON (column 14)"},
      {"{ \"a\": \"\\ud800\" }", "line 1: a surrogate escape without its pair (column 15)"},
      {"{ \"a\": \"\\udc00\" }", "line 1: a surrogate escape without its pair (column 15)"},
      {"{ \"a\": 01 }", "line 1: a number with a leading zero (column 10)"},
      {"{ \"a\": 1. }", "line 1: a number's fraction has no digits (column 10)"},
      {"{ \"a\": 1e }", "line 1: a number's exponent has no digits (column 10)"},
      {"{ \"a\": tru }", "line 1: not a JSON value (column 8)"},
      {"{ \"a\": }", "line 1: not a JSON value (column 8)"},
      {"{ \"a\": ", "line 1: a value is missing (column 8)"},
      {"{ \"a\": 1", "line 1: `,` or `}` is missing after a member (column 9)"},
      {"{ \"type\": \"test\", \"event\": \"ok\", \"name\": \"t\", \"exec_time\": -1 }",
       "line 1: `exec_time` of test `t` is not a number of seconds"},
      {"{ \"type\": \"test\", \"event\": \"ok\", \"name\": \"t\\u0007\", \"exec_time\": \"1\" }",
       "line 1: `exec_time` of test `t\\x07` is not a number of seconds"},
      {"{ \"type\": \"test\", \"event\": \"ok\", \"name\": \"t\", \"exec_time\": 1e3 }",
       "line 1: `exec_time` of test `t` is not a number of seconds"},
  };
  for (const TextAndError& c : cases) {
    const DurationsParse parse = parse_durations(c.text);
    EXPECT_EQ(parse.error, c.error) << c.text;
    // The third case shows that a good first line still leaves no durations once a later line
    // fails.
    EXPECT_TRUE(parse.durations.known.empty()) << "an error gives no durations: " << c.text;
  }
}

TEST(JsonDurations, DeepNestingIsAnErrorNotACrash) {
  // Without the depth limit, a hundred thousand brackets would recurse that deep. Here value(1)
  // reads the first `[` at offset 7, and value(65) is the first to exceed 64, at the 65th `[`
  // (offset 71), which is column 72.
  const std::string deep = "{ \"a\": " + std::string(100000, '[') + std::string(100000, ']') + " }";
  EXPECT_EQ(parse_durations(deep).error, "line 1: values nested deeper than 64 (column 72)");
}

// The `testcase` text inside the comment and inside the CDATA section is skipped. The
// single-quoted name has its named and character references decoded. The second suite's `a`
// replaces 1.250 with 3. The skipped and the untimed cases get no duration. `stopped` keeps its
// time even though it has an error.
TEST(JunitDurations, TestCasesWithATimeGiveIt) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- a comment <testcase name=\"no\" time=\"1\"/> -->\n"
      "<testsuites tests=\"5\">\n"
      "<testsuite name=\"hardware_e2e\">\n"
      "<testcase classname=\"hardware_e2e\" name=\"a\" file=\"f.cpp\" line=\"3\" time=\"1.250\"/>\n"
      "<testcase name='b&amp;&lt;&#x41;&#66;&#xA;' time=\"0.001\">\n"
      "<failure message=\"m\" type=\"failure\"><![CDATA[<testcase name=\"x\" time=\"1\"/>]]></failure>\n"
      "<system-out><![CDATA[out]]></system-out>\n"
      "</testcase>\n"
      "<testcase name=\"skipped\" time=\"0.000\"><skipped message=\"needs a card\"/></testcase>\n"
      "<testcase name=\"untimed\"/>\n"
      "<testcase name=\"stopped\" time=\"2.000\"><error message=\"interrupted by signal 15 (SIGTERM)\"/></testcase>\n"
      "</testsuite>\n"
      "<testsuite name=\"other\"><testcase name=\"a\" time=\"3\"/></testsuite>\n"
      "</testsuites>\n";
  // Leading blank lines before `<` still select the JUnit path.
  const DurationsParse parse = parse_durations("\n  " + text);
  EXPECT_EQ(parse.error, "");
  EXPECT_EQ(parse.durations.known, (Known{{"a", milliseconds(3000)},
                                          {"b&<AB\n", milliseconds(1)},
                                          {"stopped", milliseconds(2000)}}));
}

TEST(JunitDurations, MalformedDocumentsAreNamed) {
  const TextAndError cases[] = {
      {"<a>\n<b>\n</a>", "line 3: `</a>` closes no open element"},
      {"<a>\n<b>", "line 2: the document ends inside <b>"},
      {"<a/><b/>", "line 1: text or a second element beside the document's"},
      {"<a/>text", "line 1: text after the document's element"},
      {"<!-- only -->", "line 1: no element"},
      {"<a x=1/>", "line 1: an attribute value is not quoted"},
      {"<a x=\"1/>", "line 1: an attribute value is not closed"},
      {"<a x=\"<\"/>", "line 1: `<` inside an attribute value"},
      {"<a x=\"1\"y=\"2\"/>", "line 1: an attribute of <a> is not set off by a blank"},
      {"<a x=\"1\" x=\"2\"/>", "line 1: the attribute `x` is given twice"},
      {"<a x \"1\"/>", "line 1: `=` is missing after the attribute `x`"},
      {"<a x=\"&bogus;\"/>", "line 1: `&bogus;` is not a reference XML knows"},
      {"<a x=\"&#0;\"/>", "line 1: `&#0;` is not a reference XML knows"},
      {"<a x=\"&#xD800;\"/>", "line 1: `&#xD800;` is not a reference XML knows"},
      {"<a x=\"&#x110000;\"/>", "line 1: `&#x110000;` is not a reference XML knows"},
      {"<a x=\"a & b\"/>", "line 1: `&` that starts no reference"},
      {"<a/ >", "line 1: `/` in a tag is not followed by `>`"},
      {"<a><", "line 1: a tag without a name"},
      {"<a></a", "line 1: `>` is missing after `</a`"},
      {"<a><!-- open", "line 1: a comment is not closed"},
      {"<!DOCTYPE a [<!ENTITY x \"y\">]><a/>", "line 1: a document type declaration, which is not read"},
      {"<a><testcase name=\"t\" time=\"1s\"/></a>", "line 1: the time of test `t` is not a number of seconds"},
  };
  for (const TextAndError& c : cases) {
    const DurationsParse parse = parse_durations(c.text);
    EXPECT_EQ(parse.error, c.error) << c.text;
    EXPECT_TRUE(parse.durations.known.empty()) << "an error gives no durations: " << c.text;
  }
}

// There are four ways through read_report_file: a good file, text that cannot be parsed (its parse
// error is wrapped in the message), a missing file (strerror with errno 2), and a FIFO or a
// directory. The last two open fine, the FIFO without blocking, and then fstat shows they are not
// regular files.
TEST(ReadDurationsFile, ReadsAFileAndStopsOnOneThatCannotBeReadOrParsed) {
  testing_support::TempDir dir;
  const std::string good = dir.write("good.json", "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\", \"exec_time\": 1 }\n");
  TestDurations read;
  // failure_text runs the lambda and reports "(no failure stop)" when no failure stop happened.
  EXPECT_EQ(failure_text([&] { read = read_durations_file(good); }), "(no failure stop)");
  EXPECT_EQ(read.known, (Known{{"a", milliseconds(1000)}}));

  const std::string bad = dir.write("bad.xml", "<a>");
  EXPECT_EQ(failure_text([&] { (void)read_durations_file(bad); }),
            "QEL_TEST_DURATIONS is `" + bad +
                "`, should be a JSON or JUnit report file of QEL_TEST_REPORT, but at line 1: the document ends "
                "inside <a>.");
  const std::string missing = dir.file("missing");
  EXPECT_EQ(failure_text([&] { (void)read_durations_file(missing); }),
            "QEL_TEST_DURATIONS is `" + missing +
                "`, should be a file that can be read: No such file or directory (os error 2).");
  const std::string fifo = dir.file("fifo");
  // ASSERT stops the test here if the FIFO cannot be made, because the loop below needs it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& odd : {fifo, dir.path()}) {
    EXPECT_EQ(failure_text([&] { (void)read_durations_file(odd); }),
              "QEL_TEST_DURATIONS is `" + odd + "`, should be a regular file: a report file of QEL_TEST_REPORT.");
  }
}

// ---- the outcomes a rerun reads -------------------------------------------

using Outcomes = LastOutcomes;
// Short names for the expected outcome maps below.
constexpr LastOutcome kPassed = LastOutcome::Passed;
constexpr LastOutcome kFailed = LastOutcome::Failed;
constexpr LastOutcome kIgnored = LastOutcome::Ignored;
constexpr LastOutcome kInterrupted = LastOutcome::Interrupted;

// A JSON test line.
std::string event_line(const char* name, const char* event) {
  // The line has no `exec_time`, so it gives an outcome but never a duration. The name is pasted
  // in without escaping, so names must not need any.
  return std::string("{ \"type\": \"test\", \"event\": \"") + event + "\", \"name\": \"" + name + "\" }\n";
}

// Only each line's `event` counts. `warned`'s timeout event changes nothing, so it stays
// Interrupted. `restarted` goes from ok to started and so ends Interrupted. `bench` starts and is
// then set Passed by its bench line. The `"message": "started"` member does not affect `failed`.
// The suite lines give no outcome.
TEST(JsonOutcomes, EachTestsLastEventCountsAndAStartWithoutAResultIsInterrupted) {
  // Two shards' files joined with cat: the first shard's run was killed while
  // `running` and `warned` ran; `again` failed there and passed in the second.
  const std::string text = "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 4 }\n" +
                           event_line("passed", "started") + event_line("passed", "ok") +
                           event_line("again", "started") + event_line("again", "failed") +
                           event_line("running", "started") + event_line("warned", "started") +
                           event_line("warned", "timeout") +
                           "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3 }\n" +
                           event_line("again", "started") + event_line("again", "ok") +
                           event_line("failed", "started") +
                           "{ \"type\": \"test\", \"name\": \"failed\", \"event\": \"failed\", \"exec_time\": 0.5, "
                           "\"message\": \"started\" }\n" +
                           event_line("skipped", "ignored") + event_line("restarted", "ok") +
                           event_line("restarted", "started") + event_line("bench", "started") +
                           "{ \"type\": \"bench\", \"name\": \"bench\", \"median\": 5, \"deviation\": 0 }\n"
                           "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 2, \"failed\": 1 }\n";
  const DurationsParse parse = parse_durations(text);
  EXPECT_EQ(parse.error, "");
  EXPECT_EQ(parse.outcomes, (Outcomes{{"again", kPassed},
                                      {"bench", kPassed},
                                      {"failed", kFailed},
                                      {"passed", kPassed},
                                      {"restarted", kInterrupted},
                                      {"running", kInterrupted},
                                      {"skipped", kIgnored},
                                      {"warned", kInterrupted}}));
  // Only the `failed` result line carries `exec_time`, so it alone has a duration: 0.5 s, which is
  // 500 ms.
  EXPECT_EQ(parse.durations.known, (Known{{"failed", milliseconds(500)}})) << "the durations stay as they were";
}

// A `<failure/>` inside CDATA is text, so `passed` stays Passed. A failure of type timeout is
// still Failed. An error without the interrupted-by-signal prefix is Failed. In `both`, the
// failure after the skip makes it Failed. A `property` element gives no outcome. `failed` passes
// in the second suite, and that last outcome wins.
TEST(JunitOutcomes, FailuresErrorsAndSkipsOfEachTestCase) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites><testsuite name=\"hardware_e2e\">\n"
      "<testcase name=\"passed\" time=\"1\"><system-out><![CDATA[<failure/>]]></system-out></testcase>\n"
      "<testcase name=\"failed\" time=\"1\"><failure message=\"m\"/></testcase>\n"
      "<testcase name=\"timed out\" time=\"1\"><failure type=\"timeout\"/></testcase>\n"
      "<testcase name=\"errored\"><error message=\"the runner crashed\"/></testcase>\n"
      "<testcase name=\"stopped\" time=\"2\"><error message=\"interrupted by signal 15 (SIGTERM)\"/></testcase>\n"
      "<testcase name=\"skipped\"><skipped message=\"needs a card\"/></testcase>\n"
      "<testcase name=\"both\"><skipped/><failure/></testcase>\n"
      "<testcase name=\"card\"><properties><property name=\"k310.card\" value=\"0\"/></properties></testcase>\n"
      "</testsuite>\n"
      "<testsuite name=\"again\"><testcase name=\"failed\" time=\"1\"/></testsuite>\n"
      "</testsuites>\n";
  const DurationsParse parse = parse_durations(text);
  EXPECT_EQ(parse.error, "");
  EXPECT_EQ(parse.outcomes, (Outcomes{{"both", kFailed},
                                      {"card", kPassed},
                                      {"errored", kFailed},
                                      {"failed", kPassed},
                                      {"passed", kPassed},
                                      {"skipped", kIgnored},
                                      {"stopped", kInterrupted},
                                      {"timed out", kFailed}}));
}

// The first two fail on their second line, a bad line and then a string time. The third ends
// inside `<a>`. Each had already recorded `a` or `t`, and none of it is kept.
TEST(ReportOutcomes, TextThatCannotBeReadGivesNoOutcomes) {
  for (const std::string& text : {event_line("a", "failed") + "not json", event_line("a", "failed") +
                                     "{ \"type\": \"test\", \"name\": \"b\", \"event\": \"ok\", \"exec_time\": \"1\" }",
                                 std::string("<a><testcase name=\"t\"><failure/></testcase>")}) {
    const DurationsParse parse = parse_durations(text);
    EXPECT_NE(parse.error, "") << text;
    EXPECT_TRUE(parse.outcomes.empty()) << text;
  }
}

// Only Failed and Interrupted names are selected, and the path is kept in the selection. The JUnit
// file's one untimed passing case selects nothing. `{ "type": "te` is 13 characters long, so the
// unclosed string is reported at column 14.
TEST(ReadRerunFile, SelectsTheFailedAndInterruptedTestsAndStopsOnAFileThatCannotBeRead) {
  testing_support::TempDir dir;
  const std::string json = dir.write("run.json", event_line("ok", "ok") + event_line("failed", "failed") +
                                                     event_line("ignored", "ignored") + event_line("running", "started"));
  RerunSelection read;
  EXPECT_EQ(failure_text([&] { read = read_rerun_file(json); }), "(no failure stop)");
  EXPECT_EQ(read, (RerunSelection{json, {"failed", "running"}}));
  const std::string passed = dir.write("passed.xml", "<testsuites><testcase name=\"ok\"/></testsuites>");
  EXPECT_EQ(failure_text([&] { read = read_rerun_file(passed); }), "(no failure stop)");
  EXPECT_EQ(read, (RerunSelection{passed, {}}));

  const std::string torn = dir.write("torn.json", event_line("a", "failed") + "{ \"type\": \"te");
  EXPECT_EQ(failure_text([&] { (void)read_rerun_file(torn); }),
            "QEL_TEST_RERUN is `" + torn +
                "`, should be a JSON or JUnit report file of QEL_TEST_REPORT, but at line 2: a string is not closed "
                "(column 14).");
  const std::string missing = dir.file("missing");
  EXPECT_EQ(failure_text([&] { (void)read_rerun_file(missing); }),
            "QEL_TEST_RERUN is `" + missing +
                "`, should be a file that can be read: No such file or directory (os error 2).");
  EXPECT_EQ(failure_text([&] { (void)read_rerun_file(dir.path()); }),
            "QEL_TEST_RERUN is `" + dir.path() + "`, should be a regular file: a report file of QEL_TEST_REPORT.");
}

}  // namespace
}  // namespace runner
