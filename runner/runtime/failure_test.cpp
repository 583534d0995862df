#include "runner/runtime/failure.h"

#include <gtest/gtest.h>

#include <thread>

#include "runner/runtime/capture.h"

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
  EXPECT_NE(out.find("failure_test.cpp:"), std::string::npos) << out;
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
