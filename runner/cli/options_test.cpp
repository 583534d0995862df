// options_test.cpp - tests of the generic option parser and its help-text layout.
#include "runner/cli/options.h"

#include <gtest/gtest.h>

#include "runner/cli/test_support.h"

namespace runner {
namespace {

using cli_test::failure_text;

OptionTable sample_table() {
  OptionTable table;
  table.add_flag("", "list", "List")
      .add_flag("h", "help", "Help")
      .add_option("", "format", "Format", "FMT")
      .add_multi_option("", "skip", "Skip", "FILTER")
      .add_flag("q", "quiet", "Quiet")
      .add_option("Z", "", "Switch", "VALUE");
  return table;
}

/// "name=occ,occ ..." for every option that occurred ("*" for a flag), then
/// "free=[a|b]"; or the failure text.
std::string summary(const OptionTable& table, const ParseResult& result) {
  if (const auto* failure = std::get_if<ParseFailure>(&result)) return failure->text();
  const auto& parsed = std::get<ParsedArguments>(result);
  std::string text;
  for (const OptionSpec& spec : table.options()) {
    if (!parsed.present(spec.primary_name())) continue;
    text += spec.primary_name() + "=";
    if (spec.takes_value) {
      for (const std::string& value : parsed.values(spec.primary_name())) text += value + ",";
    } else {
      text += "*,";
    }
    text.back() = ' ';
  }
  text += "free=[";
  for (std::size_t i = 0; i < parsed.free().size(); ++i) {
    text += (i ? "|" : "") + parsed.free()[i];
  }
  return text + "]";
}

TEST(OptionParse, ClassifiesArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "free=[]"},
      {{"--"}, "free=[]"},                                         // terminator adds nothing
      {{"--", "--list", "x"}, "free=[--list|x]"},                  // all free after "--"
      {{"a", "--list", "", "-", "b"}, "list=* free=[a||-|b]"},     // free anywhere; "" and "-" free
      {{"-qh"}, "help=* quiet=* free=[]"},                         // flag group
      {{"--h"}, "help=* free=[]"},                                 // one-byte long name is short
      {{"-Zunstable-options"}, "Z=unstable-options free=[]"},      // attached in group
      {{"--Z=unstable-options"}, "Z=unstable-options free=[]"},    // short through "--"
      {{"-qZ", "v"}, "quiet=* Z=v free=[]"},                       // value option ends group
      {{"--format="}, "format= free=[]"},                          // empty attached value
      {{"--format=a=b"}, "format=a=b free=[]"},                    // split at the first "="
      {{"--format", "--list"}, "format=--list free=[]"},           // next argument, whatever it is
      {{"--skip", "a", "--skip=b", "x", "--skip", "c"}, "skip=a,b,c free=[x]"},
      {{"-1"}, "Unrecognized option: '1'"},                        // a group, not a number
      {{"--quiet=yes"}, "Option 'quiet' does not take an argument"},
      {{"-q=yes"}, "Unrecognized option: '='"},                    // "=" read as a short option
      {{"--format"}, "Argument to option 'format' missing"},
      {{"-Z"}, "Argument to option 'Z' missing"},
      {{"--=x"}, "Unrecognized option: ''"},                       // empty long name
      {{"--quiet"}, "quiet=* free=[]"},
      {{"--qu"}, "Unrecognized option: 'qu'"},                     // no prefix matching
      {{"--HELP"}, "Unrecognized option: 'HELP'"},                 // case-sensitive
      {{"-\xC3\xA9"}, "Unrecognized option: '\xC3\xA9'"},          // a whole character
      {{"--list", "--list", "--bogus"}, "Unrecognized option: 'bogus'"},  // before repetition
      {{"-h", "--help"}, "Option 'help' given more than once"},    // primary name reported
      {{"-Z", "x", "-Z", "y"}, "Option 'Z' given more than once"},
      {{"--list", "-h", "-h", "--list"}, "Option 'list' given more than once"},  // table order
  };
  const OptionTable table = sample_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(summary(table, parse(table, c.args)), c.expected);
  }
}

TEST(OptionParse, QueriesResolveNames) {
  const OptionTable table = sample_table();
  const auto result = parse(table, {"-h", "--skip", "a", "--skip", "b", "-Z", "z"});
  const auto& parsed = std::get<ParsedArguments>(result);
  EXPECT_TRUE(parsed.present("h"));  // short name of an option with a long name
  EXPECT_TRUE(parsed.present("help"));
  EXPECT_FALSE(parsed.present("q"));
  EXPECT_EQ(parsed.value("help"), std::nullopt);  // a flag's occurrence carries no value
  EXPECT_EQ(parsed.value("format"), std::nullopt);
  EXPECT_EQ(parsed.value("skip"), "a");
  EXPECT_EQ(parsed.values("skip"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parsed.value("Z"), "z");
  EXPECT_EQ(failure_text([&] { (void)parsed.present("bogus"); }), "No option 'bogus' defined");
  EXPECT_EQ(failure_text([&] { (void)parsed.value("x"); }), "No option 'x' defined");
}

TEST(OptionTable, MalformedNamesAreProgrammingErrors) {
  EXPECT_EQ(failure_text([] { OptionTable().add_flag("ab", "", ""); }),
            "the short_name (first argument) should be a single character, or an empty string for none");
  EXPECT_EQ(failure_text([] { OptionTable().add_option("", "a", "", "H"); }),
            "the long_name (second argument) should be longer than a single character, or an empty "
            "string for none");
  EXPECT_EQ(failure_text([] { OptionTable().add_multi_option("\xC3\xA9", "ok", "", "H"); }),
            "(no failure stop)");  // one character of two bytes
}

TEST(RenderOptions, LaysOutRowsAndPacksWords) {
  OptionTable table;
  table.add_flag("h", "help", "Display this message")
      .add_option("", "test-threads", "Number", "n_threads")  // 32 bytes: next line
      .add_option("Z", "", "  first line\r\n            second   line\n\n", "X")
      .add_flag("", "no-capture", "don't capture stdout/stderr of each task, allow printing directly")
      .add_flag("", "exact", "Threshold values for this option can be configured via")  // 54 bytes
      .add_flag("", "long", std::string(60, 'w') + " tail")  // a long word stands alone
      .add_flag("", "unicode", "a\xE3\x80\x80" "b\xC2\xA0" "c")  // U+3000 and U+00A0 split words
      .add_flag("", "stray", "x\xA0y\x85z")  // lone non-ASCII bytes are no white space
      .add_flag("", "empty", "");
  EXPECT_EQ(render_options(table, "Usage: x"),
            "Usage: x\n\nOptions:\n"
            "    -h, --help          Display this message\n"
            "        --test-threads n_threads\n"
            "                        Number\n"
            "    -Z X                first line\n"
            "                        second line\n"
            "        --no-capture    don't capture stdout/stderr of each task, allow\n"
            "                        printing directly\n"
            "        --exact         Threshold values for this option can be configured via\n"
            "        --long          " + std::string(60, 'w') + "\n"
            "                        tail\n"
            "        --unicode       a b c\n"
            "        --stray         x\xA0y\x85z\n"
            "        --empty         \n");
}

TEST(RenderOptions, NoShortNameColumnWithoutShortNames) {
  OptionTable table;
  table.add_flag("", "list", "List all");
  EXPECT_EQ(render_options(table, "B"), "B\n\nOptions:\n    --list              List all\n");
}

}  // namespace
}  // namespace runner
