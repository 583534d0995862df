// terminal_test.cpp - tests for colour and reset sequences written through a TerminalOutput.
#include "runner/term/terminal.h"

#include <gtest/gtest.h>

#include "runner/term/lookup.h"

namespace runner {
namespace {

const std::string kSetaf8 = "\x1b[3%p1%dm";
const std::string kSetaf256 =
    "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";

TerminalDescription description(std::optional<std::uint32_t> colors,
                                std::map<std::string, std::string, std::less<>> strings) {
  TerminalDescription d;
  d.names = {"fixture"};
  if (colors) d.numbers["colors"] = *colors;
  d.strings = std::move(strings);
  return d;
}

TEST(TerminalOutput, ColorCount) {
  struct Row {
    TerminalDescription desc;
    unsigned expected;
    const char* why;
  };
  const Row rows[] = {
      {description(8, {{"setaf", kSetaf8}, {"setab", "x"}}), 8, "colors with setaf and setab"},
      {description(256, {{"setaf", kSetaf256}, {"setab", "x"}}), 256, "256 colours"},
      {description(8, {{"setaf", kSetaf8}}), 0, "setaf without setab"},
      {description(8, {{"setab", "x"}}), 0, "setab without setaf"},
      {description(std::nullopt, {{"setaf", kSetaf8}, {"setab", "x"}}), 0, "no colors number"},
  };
  StringSink sink;
  for (const Row& row : rows) {
    EXPECT_EQ(TerminalOutput(row.desc, sink).color_count(), row.expected) << row.why;
  }
}

TEST(TerminalOutput, SetForeground) {
  struct Row {
    TerminalDescription desc;
    unsigned color;
    std::optional<std::string> written;  // nothing: returns false, writes nothing
    const char* why;
  };
  const auto eight = description(8, {{"setaf", kSetaf8}, {"setab", "x"}});
  const auto sixteen = description(16, {{"setaf", kSetaf256}, {"setab", "x"}});
  const Row rows[] = {
      {eight, 2, "\x1b[32m", "green"},
      {eight, 6, "\x1b[36m", "cyan"},
      {eight, 9, "\x1b[31m", "bright red falls back to red with 8 colours"},
      {eight, 15, "\x1b[37m", "bright white falls back to white"},
      {eight, 16, std::nullopt, "beyond the palette"},
      {sixteen, 9, "\x1b[91m", "bright red kept with 16 colours"},
      {sixteen, 1, "\x1b[31m", "red with 16 colours"},
      {description(8, {{"setaf", kSetaf8}}), 1, std::nullopt, "no setab: no colours"},
      {description(std::nullopt, {{"setaf", kSetaf8}, {"setab", "x"}}), 1, std::nullopt,
       "no colors number"},
  };
  for (const Row& row : rows) {
    StringSink sink;
    TerminalOutput term(row.desc, sink);
    auto shown = term.set_foreground(row.color);
    ASSERT_TRUE(shown.ok()) << row.why;
    EXPECT_EQ(shown.value(), row.written.has_value()) << row.why;
    EXPECT_EQ(sink.str(), row.written.value_or("")) << row.why;
  }
}

TEST(TerminalOutput, ResetTakesTheFirstOfSgr0SgrOp) {
  struct Row {
    std::map<std::string, std::string, std::less<>> strings;
    std::optional<std::string> written;
  };
  const Row rows[] = {
      {{{"sgr0", "\x1b[0m"}, {"sgr", "S"}, {"op", "O"}}, "\x1b[0m"},
      {{{"sgr", "%?%p1%t;1%;m"}, {"op", "O"}}, "m"},  // expanded with no parameters
      {{{"op", "\x1b[39;49m"}}, "\x1b[39;49m"},
      {{{"sgr0", ""}}, ""},  // present but empty still counts
      {{{"sgr0", "\x1b[m\x0f$<2>"}}, "\x1b[m\x0f"},  // padding is never written
      {{{"setaf", kSetaf8}}, std::nullopt},
  };
  for (const Row& row : rows) {
    StringSink sink;
    TerminalOutput term(description(8, row.strings), sink);
    auto reset = term.reset_style();
    ASSERT_TRUE(reset.ok());
    EXPECT_EQ(reset.value(), row.written.has_value());
    EXPECT_EQ(sink.str(), row.written.value_or(""));
  }
}

TEST(TerminalOutput, ExpansionFailureIsInvalidData) {
  StringSink sink;
  TerminalOutput term(description(8, {{"setaf", "%p1%/"}, {"setab", "x"}, {"sgr0", "%Q"}}), sink);
  auto colored = term.set_foreground(1);
  ASSERT_FALSE(colored.ok());
  EXPECT_EQ(colored.error(), IoError::with_message(ErrorKind::InvalidData, "stack is empty"));
  auto reset = term.reset_style();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error(),
            IoError::with_message(ErrorKind::InvalidData, "unrecognized format option Q"));
  EXPECT_EQ(sink.str(), "");
}

TEST(TerminalOutput, WriteErrorsPassThroughUnchanged) {
  StringSink sink;
  sink.fail_after(3, IoError::os(5));
  TerminalOutput term(builtin_msys_description(), sink);
  EXPECT_TRUE(term.write("abc").ok());
  auto colored = term.set_foreground(2);
  ASSERT_FALSE(colored.ok());
  EXPECT_EQ(colored.error(), IoError::os(5));
  IoStatus written = term.write("d");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), IoError::os(5));
  EXPECT_FALSE(term.flush().ok()) << "flush goes to the sink too";
  EXPECT_EQ(sink.flush_count(), 1u);
}

TEST(OpenStdoutTerminal, BuiltInDescriptionThroughMsyscon) {
  StringSink sink;
  MapEnvironment env{{"TERM", "no-such-terminal-anywhere"},
                     {"MSYSCON", "mintty.exe"},
                     {"TERMINFO_DIRS", "/nonexistent"}};
  auto term = open_described_terminal(env, sink);
  ASSERT_TRUE(term.has_value());
  EXPECT_EQ(term->color_count(), 8u);
  ASSERT_TRUE(term->set_foreground(2).ok());
  ASSERT_TRUE(term->write("ok").ok());
  ASSERT_TRUE(term->reset_style().ok());
  EXPECT_EQ(sink.str(), "\x1b[32mok\x1b[0m");
}

TEST(OpenStdoutTerminal, NothingWithoutTerm) {
  StringSink sink;
  MapEnvironment env{{"MSYSCON", "mintty.exe"}};
  EXPECT_FALSE(open_described_terminal(env, sink).has_value());
}

}  // namespace
}  // namespace runner
