// color_choice_test.cpp - the colour rule and the terminal a report colours
// through, with descriptions that tic compiled.
#include "runner/term/color_choice.h"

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

TEST(ColorChoice, ColourRule) {
  const struct {
    ColorMode mode;
    bool no_capture;
    bool tty;
    bool expected;
  } cases[] = {
      {ColorMode::Always, true, false, true},
      {ColorMode::Never, false, true, false},
      {ColorMode::Auto, false, true, true},
      {ColorMode::Auto, false, false, false},  // redirected to a file
      {ColorMode::Auto, true, true, false},    // capture off
  };
  for (const auto& c : cases) EXPECT_EQ(want_color(c.mode, c.no_capture, c.tty, MapEnvironment{}), c.expected);
}

TEST(ColorChoice, NoColorTurnsOnlyAutomaticColourOff) {
  const struct {
    ColorMode mode;
    std::optional<std::string> no_color;
    bool expected;
    const char* why;
  } cases[] = {
      {ColorMode::Auto, "1", false, "set"},
      {ColorMode::Auto, "0", false, "any value that is not empty, even 0"},
      {ColorMode::Auto, "", true, "empty counts as unset"},
      {ColorMode::Auto, std::nullopt, true, "unset"},
      {ColorMode::Always, "1", true, "always still colours"},
      {ColorMode::Never, std::nullopt, false, "never stays never"},
  };
  for (const auto& c : cases) {
    MapEnvironment env;
    if (c.no_color) env.set("NO_COLOR", *c.no_color);
    EXPECT_EQ(want_color(c.mode, false, true, env), c.expected) << c.why;
  }
}

TEST(ColorChoice, TheReportSinkFollowsTheRuleTheFormatAndTheDescription) {
  TempDir db;
  QEL_TIC_COMPILE("qel-good|usable,\n\tcolors#8, setaf=\\E[3%p1%dm, setab=x, sgr0=\\E[0m,\n"
                  "qel-bad|setaf that divides an empty stack,\n\tcolors#8, setaf=%p1%/, setab=x, sgr0=\\E[0m,\n",
                  db.path());
  const std::string bad_warning =
      "warning: colour is off: the terminal description of `qel-bad` cannot be expanded: setaf 2: stack is empty\n";
  struct Row {
    ColorMode mode;
    bool tty;
    bool machine;
    const char* term;
    bool sink;
    std::string warning;
    const char* why;
  } rows[] = {
      {ColorMode::Auto, true, false, "qel-good", true, "", "a terminal with a usable description"},
      {ColorMode::Auto, false, false, "qel-good", false, "", "not a terminal"},
      {ColorMode::Auto, true, true, "qel-bad", false, "", "a machine format needs no description"},
      {ColorMode::Auto, true, false, "qel-bad", false, bad_warning, "automatic colour falls back with a warning"},
      {ColorMode::Always, false, true, "qel-bad", true, "", "asked for outright, taken as it is"},
      {ColorMode::Never, true, false, "qel-good", false, "", "never"},
  };
  for (const Row& row : rows) {
    const MapEnvironment env{{"TERMINFO", db.path()}, {"TERMINFO_DIRS", db.path() + "/none"}, {"TERM", row.term}};
    StringSink out, warnings;
    const ReportColorRequest request{row.mode, false, row.tty, row.machine, kColors};
    EXPECT_EQ(open_report_color_sink(request, env, out, warnings).has_value(), row.sink) << row.why;
    EXPECT_EQ(warnings.str(), row.warning) << row.why;
    EXPECT_EQ(out.str(), "") << row.why;
  }
}

}  // namespace
}  // namespace runner
