// capture_test.cpp - tests of the captured std streams: each thread's writes to its own capture.
#include "runner/runtime/capture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

namespace runner {
namespace {

// Two threads run one after the other, each with its own capture installed; what each writes to
// all three streams must land in its own buffer in write order, and take() must leave that buffer
// empty.
TEST(StdStreamCapture, RoutesEachThreadsWritesToItsOwnCapture) {
  StdStreamCapture routing;
  auto first = std::make_shared<CaptureBuffer>();
  auto second = std::make_shared<CaptureBuffer>();
  const auto run = [](std::shared_ptr<CaptureBuffer> capture, const char* tag) {
    set_current_capture(capture);
    std::cout << tag << " out\n";
    std::cerr << tag << " err\n";
    std::clog << tag << " log\n";
    set_current_capture(nullptr);
  };
  std::thread a(run, first, "a");
  a.join();
  std::thread b(run, second, "b");
  b.join();
  EXPECT_EQ(first->snapshot(), "a out\na err\na log\n");
  EXPECT_EQ(second->take(), "b out\nb err\nb log\n");
  EXPECT_EQ(second->snapshot(), "");
}

// gtest redirects descriptor 1, and this thread has no capture, so the routed std::cout must write
// straight to the descriptor, where gtest sees it.
TEST(StdStreamCapture, ThreadWithoutCaptureWritesThrough) {
  testing::internal::CaptureStdout();
  {
    StdStreamCapture routing;
    std::cout << "straight out" << std::endl;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "straight out\n");
}

// A child's log of numbered lines, `size` bytes long.
std::string child_log(std::size_t size) {
  std::string log;
  for (std::size_t line = 0; log.size() < size; ++line) log += "step " + std::to_string(line) + " of the run\r\n";
  log.resize(size);
  return log;
}

std::string left_out(std::size_t n) { return "[... " + std::to_string(n) + " bytes of runner output left out ...]\n"; }

TEST(ChildOutput, KeepsTheHeadAndTheTailWithOneLineBetween) {
  // 8 MiB, the 1 MiB head plus the 7 MiB tail; a log of this size or less is kept whole.
  constexpr std::size_t kKept = kChildOutputHead + kChildOutputTail;
  struct Case {
    std::size_t size;
    std::size_t piece;
    const char* what;
  } cases[] = {
      {1000, 100, "small output is kept whole"},
      {kKept, 65536, "exactly what is kept"},
      {kKept + 1, 65536, "one byte over"},
      {kKept + 5'000'000, 65536, "pipe-sized pieces"},
      {kKept + 5'000'000, 999'983, "pieces that straddle the head"},
      {kKept * 3, kKept * 3, "one piece larger than everything kept"},
  };
  for (const Case& c : cases) {
    const std::string log = child_log(c.size);
    CaptureBuffer buffer;
    // substr shortens the last piece; 999'983 does not divide the head, so one piece straddles its
    // end.
    for (std::size_t at = 0; at < log.size(); at += c.piece) {
      buffer.append_child_output(std::string_view(log).substr(at, c.piece));
    }
    std::string expected = log;
    if (log.size() > kKept) {
      // The head ends inside a line: the marker starts a line of its own.
      expected = log.substr(0, kChildOutputHead) + "\n" + left_out(log.size() - kKept) +
                 log.substr(log.size() - kChildOutputTail);
    }
    // Reading with snapshot and then with take must settle the tail into the same text.
    const std::string snapshot = buffer.snapshot();
    const std::string taken = buffer.take().str();
    EXPECT_TRUE(taken == expected) << c.what << ": " << taken.size() << " bytes, expected " << expected.size();
    EXPECT_TRUE(snapshot == expected) << c.what;
  }
}

TEST(ChildOutput, TheTestsOwnTextKeepsItsPlace) {
  CaptureBuffer buffer;
  const std::string first = child_log(kChildOutputHead + 100);
  buffer.append("before\n");
  buffer.append_child_output(first);
  buffer.append("between\n");
  buffer.append_child_output("more\n");
  EXPECT_EQ(buffer.take(), "before\n" + first + "between\nmore\n");

  // Once the tail settled before the test's text, later child output only
  // fills the room the tail has left.
  CaptureBuffer bounded;
  // The tail keeps all but 10 bytes of its room. The test's line settles it, so of the 16 later
  // bytes only the last 10 are kept and 6 are named as left out. The marker follows the test's
  // whole line with no extra newline.
  const std::string big = child_log(kChildOutputHead + kChildOutputTail - 10);
  bounded.append_child_output(big);
  bounded.append("failed\n");
  bounded.append_child_output("0123456789abcdef");
  EXPECT_EQ(bounded.take(), big + "failed\n" + left_out(6) + "6789abcdef");
}

TEST(CapturedBytes, GrowsKeepsItsBytesAndMovesWithoutThem) {
  CapturedBytes bytes;
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(bytes, "");
  std::string expected;
  // Past several growths, with pieces of odd sizes and a NUL among them.
  for (std::size_t i = 0; expected.size() < (std::size_t{3} << 20); ++i) {
    // Piece lengths run from 1 to 977 bytes; a NUL after every thousandth piece checks that the
    // size, not a terminator, bounds the bytes.
    const std::string piece(i % 977 + 1, static_cast<char>('a' + i % 26));
    bytes.append(piece);
    expected += piece;
    if (i % 1000 == 0) {
      bytes.append(std::string_view("\0", 1));
      expected.push_back('\0');
    }
  }
  EXPECT_TRUE(bytes == expected);
  bytes.prepend("head\n");
  expected.insert(0, "head\n");
  EXPECT_TRUE(bytes == expected);

  const CapturedBytes copy = bytes;
  // The move constructor swaps with an empty buffer, so the source is left empty.
  CapturedBytes moved = std::move(bytes);
  EXPECT_TRUE(bytes.empty());  // NOLINT: a moved-from buffer is empty
  EXPECT_TRUE(moved == expected);
  EXPECT_TRUE(copy == expected);
  moved += "tail";
  EXPECT_EQ(moved.view().substr(moved.size() - 8), expected.substr(expected.size() - 4) + "tail");

  // Prepending to a buffer that was never allocated must grow it first; the two prepends come out
  // in reverse call order.
  CapturedBytes small;
  small.prepend("b");
  small.prepend("a");
  small += "c";
  EXPECT_EQ(small, "abc");
}

}  // namespace
}  // namespace runner
