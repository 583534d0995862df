// failure_test.cpp - tests of failure stops: the report, its note, source paths and the backtrace setting.
#include "runner/runtime/failure.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "runner/runtime/capture.h"
#include "runner/runtime/environment.h"

namespace runner {
namespace {

constexpr SourcePos kPos{"tests/hardware_e2e.cpp", 18, 5};
const std::string kNote =
    "note: run with `QEL_BACKTRACE=1` environment variable to display a backtrace\n";

// Runs `fn` on a fresh thread with the given name (or none) and a capture,
// and returns what the capture received.
template <class Fn>
std::string captured_on_thread(std::optional<std::string> name, Fn fn) {
  auto capture = std::make_shared<CaptureBuffer>();
  std::thread t([&] {
    if (name) set_current_thread_name(*name);
    set_current_capture(capture);
    fn();
    set_current_capture(nullptr);
  });
  t.join();
  return capture->snapshot();
}

TEST(FailureStop, WritesTheReportToTheCaptureThenThrows) {
  ASSERT_EQ(backtrace_style(), BacktraceStyle::Off) << "run the tests without QEL_BACKTRACE";
  reset_first_failure_for_testing();
  std::uint64_t tid = 0;
  std::string thrown;
  const std::string out = captured_on_thread("generated_host_exchange_graph_runs_end_to_end", [&] {
    tid = current_thread_id();
    try {
      fail_at("K310 host test runner failed with exit status: 1", kPos);
    } catch (const FailureStop& stop) {
      thrown = stop.text();
    }
  });
  EXPECT_EQ(thrown, "K310 host test runner failed with exit status: 1");
  EXPECT_EQ(out, "\nthread 'generated_host_exchange_graph_runs_end_to_end' (" + std::to_string(tid) +
                     ") panicked at tests/hardware_e2e.cpp:18:5:\n"
                     "K310 host test runner failed with exit status: 1\n" + kNote);
}

TEST(FailureStop, NoteOnlyAfterTheFirstStopOfTheProcess) {
  reset_first_failure_for_testing();
  const auto stop = [] {
    try {
      fail_at("boom", kPos);
    } catch (const FailureStop&) {
    }
  };
  const std::string first = captured_on_thread("one", stop);
  const std::string second = captured_on_thread("two", stop);
  EXPECT_TRUE(first.ends_with("boom\n" + kNote));
  EXPECT_TRUE(second.ends_with("boom\n"));
  EXPECT_EQ(second.find("note:"), std::string::npos);
}

TEST(FailureStop, UnnamedThreadAndCallerPosition) {
  reset_first_failure_for_testing();
  const std::string out = captured_on_thread(std::nullopt, [] {
    try {
      fail("here");
    } catch (const FailureStop&) {
    }
  });
  EXPECT_TRUE(out.starts_with("\nthread '<unnamed>' (")) << out;
  // The build names sources by absolute path; reports show them from the tree's root.
  EXPECT_NE(out.find(") panicked at runner/runtime/failure_test.cpp:"), std::string::npos) << out;
}

TEST(FailureStop, SourcePathsRelativeToTheTree) {
  const std::string root = std::string(__FILE__).substr(0, std::string(__FILE__).rfind("runner/runtime/"));
  EXPECT_EQ(source_relative(root + "runner/driver.cpp"), "runner/driver.cpp");
  EXPECT_EQ(source_relative("tests/hardware_e2e.cpp"), "tests/hardware_e2e.cpp");
  EXPECT_EQ(source_relative("/usr/include/c++/12/bits/stl_vector.h"), "/usr/include/c++/12/bits/stl_vector.h");
}

TEST(BacktraceSetting, ValuesAndTheirStyles) {
  const struct {
    const char* value;
    BacktraceStyle style;
  } cases[] = {
      {nullptr, BacktraceStyle::Off}, {"0", BacktraceStyle::Off},    {"full", BacktraceStyle::Full},
      {"1", BacktraceStyle::Short},   {"", BacktraceStyle::Short},   {"short", BacktraceStyle::Short},
      {"00", BacktraceStyle::Short},  {"FULL", BacktraceStyle::Short}, {"full ", BacktraceStyle::Short},
  };
  for (const auto& c : cases) {
    MapEnvironment env;
    if (c.value) env.set(std::string(kBacktraceVar), c.value);
    EXPECT_EQ(backtrace_style_from(env), c.style) << (c.value ? c.value : "unset");
  }
}

// Runs a failure stop on an unnamed thread without capture, with standard
// error on a packet socket so that every write arrives as a packet of its own.
std::vector<std::string> stderr_writes_of_failure(const std::string& text) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return {"socketpair failed"};
  const int saved = dup(STDERR_FILENO);
  dup2(pair[0], STDERR_FILENO);
  std::thread t([&] {
    try {
      fail_at(text, kPos);
    } catch (const FailureStop&) {
    }
  });
  t.join();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(pair[0]);
  std::vector<std::string> writes;
  std::vector<char> packet(1 << 16);
  for (ssize_t n; (n = recv(pair[1], packet.data(), packet.size(), MSG_DONTWAIT)) > 0;) {
    writes.emplace_back(packet.data(), static_cast<std::size_t>(n));
  }
  close(pair[1]);
  return writes;
}

TEST(FailureStop, HeaderInOneWriteWhenItFitsIn512Bytes) {
  const std::string head = "\nthread '<unnamed>' (";
  const std::string at = ") panicked at tests/hardware_e2e.cpp:18:5:\n";
  // The header is the fixed part (about 80 bytes with the thread id) and the text.
  for (const std::size_t length : {1u, 300u, 600u, 4000u}) {
    reset_first_failure_for_testing();
    const std::string text(length, 'x');
    const std::vector<std::string> writes = stderr_writes_of_failure(text);
    ASSERT_FALSE(writes.empty()) << length;
    EXPECT_EQ(writes.back(), kNote) << length;
    std::string joined;
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) joined += writes[i];
    EXPECT_TRUE(joined.starts_with(head) && joined.ends_with(at + text + "\n")) << length;
    if (joined.size() <= 512) {
      EXPECT_EQ(writes.size(), 2u) << "header in one write, then the note; text length " << length;
    } else {
      EXPECT_EQ(writes.size(), 4u) << "header, text and newline apart; text length " << length;
      EXPECT_EQ(writes[1], text);
      EXPECT_EQ(writes[2], "\n");
    }
  }
}

TEST(FailureStop, WithoutCaptureTheReportGoesToStandardError) {
  reset_first_failure_for_testing();
  testing::internal::CaptureStderr();
  std::thread t([] {
    set_current_thread_name("main");
    try {
      fail_at(std::string(600, 'x'), kPos);  // longer than one write
    } catch (const FailureStop&) {
    }
  });
  t.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("\nthread 'main' (")) << err;
  EXPECT_TRUE(err.ends_with(") panicked at tests/hardware_e2e.cpp:18:5:\n" + std::string(600, 'x') +
                            "\n" + kNote));
}

}  // namespace
}  // namespace runner
