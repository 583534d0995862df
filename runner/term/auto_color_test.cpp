// auto_color_test.cpp - tests of the terminal that automatic colour opens, with descriptions that
// tic compiled.
#include "runner/term/auto_color.h"

#include <gtest/gtest.h>

#include "runner/term/test_support.h"

namespace runner {
namespace {

using term_test::TempDir;

constexpr unsigned kColors[] = {2, 1, 3, 6};

TEST(OpenAutoColorTerminal, UsableUnusableAndMissingDescriptions) {
  TempDir db;
  QEL_TIC_COMPILE(
      "qel-good|usable,\n\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[0m$<2>,\n"
      "qel-bad-setaf|setaf that divides an empty stack,\n\tcolors#8, setaf=%p1%/, setab=x, sgr0=\\E[0m,\n"
      "qel-bad-reset|reset that cannot expand,\n\tcolors#8, setaf=\\E[3%p1%dm, setab=x, sgr0=%Q,\n"
      "qel-plain|no colours,\n\tsgr0=\\E[m,\n",
      db.path());
  const std::string garbage = db.write("q/qel-garbage", "not a compiled description");

  struct Row {
    std::optional<std::string> term;
    bool terminal;
    std::string warning;
    const char* why;
  } rows[] = {
      {"qel-good", true, "", "colours and reset expand"},
      {"qel-plain", true, "", "no colours is no fault: the reset still expands"},
      {"qel-bad-setaf", false,
       "warning: colour is off: the terminal description of `qel-bad-setaf` cannot be expanded: "
       "setaf 2: stack is empty\n",
       "a colour that cannot be expanded"},
      {"qel-bad-reset", false,
       "warning: colour is off: the terminal description of `qel-bad-reset` cannot be expanded: "
       "reset: unrecognized format option Q\n",
       "a reset that cannot be expanded"},
      {"qel-garbage", false,
       "warning: colour is off: the terminal description of `qel-garbage` cannot be read (" + garbage +
           "): invalid magic number, found 67556\n",
       "a file that is not a description"},
      {"qel-missing", false, "", "no description at all: silent"},
      {std::nullopt, false, "", "no TERM: silent"},
  };
  for (const Row& row : rows) {
    MapEnvironment env{{"TERMINFO", db.path()}, {"TERMINFO_DIRS", db.path() + "/none"}};
    if (row.term) env.set("TERM", *row.term);
    StringSink out;
    AutoColorTerminal opened = open_auto_color_terminal(env, out, kColors);
    EXPECT_EQ(opened.terminal.has_value(), row.terminal) << row.why;
    EXPECT_EQ(opened.warning, row.warning) << row.why;
    EXPECT_EQ(out.str(), "") << row.why << ": checking wrote to the output";
  }
}

TEST(FirstExpansionFailure, ChecksEachColourTheReportsUseThenTheReset) {
  TerminalDescription desc;
  desc.numbers["colors"] = 8;
  // Colour 6 alone divides by zero: found after the others were fine.
  desc.strings = {{"setaf", "%p1%{6}%=%t%{1}%{0}%/%e\x1b[3%p1%dm%;"}, {"setab", "x"}, {"sgr0", "\x1b[0m"}};
  EXPECT_EQ(first_expansion_failure(desc, kColors), "setaf 6: division by zero in %/");
  const unsigned without_cyan[] = {2, 1, 3};
  EXPECT_EQ(first_expansion_failure(desc, without_cyan), std::nullopt);
  desc.strings["sgr0"] = std::string(70000, 'x');
  EXPECT_EQ(first_expansion_failure(desc, without_cyan), "reset: expansion longer than 65536 bytes");
}

}  // namespace
}  // namespace runner
