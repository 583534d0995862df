// status_line_test.cpp - the status line beside the report's pending text: drawn, erased before
// every write of the report and when closed, never wider than the terminal, never over text it
// cannot measure.
#include "runner/term/status_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runner/term/terminal_sink.h"

namespace runner {
namespace {

const StatusLineSink::Sequences kSequences{"<cr>", "<el>"};

struct Line {
  StringSink terminal;
  std::size_t columns = 40;
  StatusLineSink sink{terminal, kSequences, [this] { return columns; }};
  bool draw(const std::string& text) {
    return sink.draw([&](std::size_t) { return text; });
  }
};

TEST(StatusLine, DrawnBesideThePendingTextAndErasedBeforeTheReportWrites) {
  Line line;
  ASSERT_TRUE(line.sink.write_text("\nrunning 2 tests\ntest a ... ").ok());
  EXPECT_TRUE(line.draw("[0/2] a 1s"));
  EXPECT_TRUE(line.sink.drawn());
  EXPECT_TRUE(line.draw("[0/2] a 1s")) << "the same text is not drawn again";
  EXPECT_TRUE(line.draw("[0/2] a 2s"));
  ASSERT_TRUE(line.sink.write_colored("ok", 2).ok());
  ASSERT_TRUE(line.sink.write_text("\n").ok());
  EXPECT_FALSE(line.sink.drawn());
  EXPECT_EQ(line.terminal.str(),
            "\nrunning 2 tests\ntest a ... "
            "<cr><el>test a ... [0/2] a 1s<cr>test a ... "
            "<cr><el>test a ... [0/2] a 2s<cr>test a ... "
            "<cr><el>test a ... ok\n");
  // A new line: the status goes at its start, and the close erases it.
  EXPECT_TRUE(line.draw("[1/2] b 1s"));
  EXPECT_TRUE(line.sink.close(std::chrono::milliseconds(0)));
  EXPECT_FALSE(line.draw("[1/2] b 2s")) << "closed for good";
  ASSERT_TRUE(line.sink.write_text("test b ... ok\n").ok());
  EXPECT_EQ(line.terminal.str().substr(line.terminal.str().find("ok\n") + 3),
            "<cr><el>[1/2] b 1s<cr><cr><el>test b ... ok\n");
}

// The pending text keeps the bytes colour wrote, and is given back whole;
// its width counts only the text. Text after it is a column apart.
TEST(StatusLine, ColouredPendingTextIsReplayedAsWritten) {
  Line line;
  TerminalDescription desc;
  desc.numbers["colors"] = 8;
  desc.strings = {{"setaf", "\x1b[3%p1%dm"}, {"setab", "x"}, {"sgr0", "\x1b[m"}};
  TerminalSink colour(TerminalOutput(desc, line.sink.base()));
  line.sink.write_through(colour);
  line.columns = 20;
  ASSERT_TRUE(line.sink.write_colored("..", 2).ok());
  ASSERT_TRUE(line.sink.write_colored("i", 3).ok());
  // Three columns of dots, one apart, one left free at the end: 15 for the status.
  EXPECT_TRUE(line.sink.draw([](std::size_t columns) {
    EXPECT_EQ(columns, 15u);
    return std::string("[3/9] a 1s, b 2s");
  }));
  const std::string dots = "\x1b[32m..\x1b[m\x1b[33mi\x1b[m";
  EXPECT_EQ(line.terminal.str(), dots + "<cr><el>" + dots + " [3/9] a 1s, b 2<cr>" + dots) << "cut to 15 columns";
  ASSERT_TRUE(line.sink.write_text(" 3/9\n").ok());
  EXPECT_EQ(line.terminal.str().substr(line.terminal.str().rfind("<cr><el>")), "<cr><el>" + dots + " 3/9\n");
}

TEST(StatusLine, NothingIsDrawnWhereItWouldNotFitOrCouldNotBeMeasured) {
  const struct {
    std::string pending;
    std::size_t columns;
    std::string status;
    const char* why;
  } rows[] = {
      {"", 12, "[1/2]", "fewer columns than a status needs"},
      {"test a ... ", 23, "[1/2]", "the pending text leaves too few"},
      {"test a\r", 80, "[1/2]", "a control character in the pending text"},
      {"test \x1b[2Ja ... ", 80, "[1/2]", "an escape sequence in the pending text"},
      {std::string(StatusLineSink::kLongestPending + 1, '.'), 100000, "[1/2]", "pending text too long to keep"},
      {"", 80, "", "no status text"},
  };
  for (const auto& row : rows) {
    Line line;
    line.columns = row.columns;
    ASSERT_TRUE(line.sink.write_text(row.pending).ok());
    EXPECT_FALSE(line.draw(row.status)) << row.why;
    EXPECT_EQ(line.terminal.str(), row.pending) << row.why;
  }
  // A line feed starts measuring again; text without a column's room is cut.
  Line line;
  line.columns = 24;
  ASSERT_TRUE(line.sink.write_text("test \x1b ... \nnext ").ok());
  EXPECT_TRUE(line.draw("[1/2] caf\xC3\xA9 \xE6\xBC\xA2 \x1b[31m"));
  EXPECT_EQ(line.terminal.str().substr(line.terminal.str().find('\n') + 1),
            "next <cr><el>next [1/2] caf\xC3\xA9 \xE6\xBC\xA2 ?[3<cr>next ")
      << "controls shown as '?', wide characters counted two";
}

TEST(StatusLine, AnEmptyStatusErasesTheLineOnScreen) {
  Line line;
  EXPECT_TRUE(line.draw("[0/1] a 1s"));
  EXPECT_FALSE(line.draw(""));
  EXPECT_FALSE(line.sink.drawn());
  EXPECT_EQ(line.terminal.str(), "<cr><el>[0/1] a 1s<cr><cr><el>");
}

TEST(StatusLine, AFailedDrawClosesTheLineAndTheReportMeetsTheError) {
  Line line;
  line.terminal.fail_after(0);
  EXPECT_FALSE(line.draw("[0/1] a 1s"));
  EXPECT_FALSE(line.draw("[0/1] a 1s"));
  EXPECT_FALSE(line.sink.write_text("test a ... ok\n").ok());
}

// A close that cannot get the line (a write that blocks) gives up in time.
TEST(StatusLine, CloseWaitsNoLongerThanItsPatience) {
  struct Blocking final : ByteSink {
    std::atomic<bool> entered{false}, release{false};
    IoStatus write(std::string_view) override {
      entered = true;
      while (!release) std::this_thread::yield();
      return {};
    }
    IoStatus flush() override { return {}; }
  } terminal;
  StatusLineSink sink(terminal, kSequences, [] { return std::size_t{80}; });
  std::thread writer([&] { (void)sink.write_text("test a ... "); });
  while (!terminal.entered) std::this_thread::yield();
  EXPECT_FALSE(sink.close(std::chrono::milliseconds(10)));
  terminal.release = true;
  writer.join();
  EXPECT_TRUE(sink.close(std::chrono::milliseconds(10)));
}

TEST(StatusLine, OnlyADescriptionWithCarriageReturnAndClearToEndOfLineHasOne) {
  const std::string dirs = "/usr/share/terminfo:/lib/terminfo";
  StringSink out;
  const auto line = [&](std::map<std::string, std::string> vars) {
    MapEnvironment env;
    for (const auto& [name, value] : vars) env.set(name, value);
    return open_status_line(env, out, -1);
  };
  std::unique_ptr<StatusLineSink> xterm = line({{"TERM", "xterm"}, {"TERMINFO_DIRS", dirs}});
  if (!xterm) GTEST_SKIP() << "no xterm description in " << dirs;
  ASSERT_TRUE(xterm->draw([](std::size_t columns) {
    EXPECT_EQ(columns, 79u) << "the description's 80 columns, less the last";
    return std::string("[0/1] a 1s");
  }));
  EXPECT_EQ(out.str(), "\r\x1b[K[0/1] a 1s\r");
  EXPECT_EQ(line({{"TERM", "dumb"}, {"TERMINFO_DIRS", dirs}}), nullptr) << "dumb has no clear to end of line";
  EXPECT_EQ(line({{"TERMINFO_DIRS", dirs}}), nullptr) << "no TERM";
  EXPECT_EQ(line({{"TERM", "no-such-terminal"}, {"TERMINFO_DIRS", dirs}}), nullptr);
}

}  // namespace
}  // namespace runner
