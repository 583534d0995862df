// thread_test.cpp - tests of test threads: a stop after the work, and the stack-size setting.
#include "runner/runtime/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <memory>

namespace runner {
namespace {

TEST(TestThread, FailureAfterTheWorkIsReportedAtJoin) {
  TestThread thread;
  ASSERT_EQ(TestThread::spawn("t", kDefaultTestStack, [] { throw 1; }, thread), 0);
  EXPECT_TRUE(thread.join());
  ASSERT_EQ(TestThread::spawn("t", kDefaultTestStack, [] {}, thread), 0);
  EXPECT_FALSE(thread.join());
}

// Started beside its caller, a thread still works on every processor its
// caller may use, and the caller keeps them too; so does a process the
// thread starts (it inherits the thread's set).
TEST(TestThread, StartedBesideTheCallerKeepsTheCallersProcessors) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "one processor: nothing to narrow";
  auto seen = std::make_shared<cpu_set_t>();
  for (int i = 0; i < 3; ++i) {
    TestThread thread;
    ASSERT_EQ(TestThread::spawn("beside", kDefaultTestStack,
                                [seen] { ASSERT_EQ(::sched_getaffinity(0, sizeof *seen, seen.get()), 0); }, thread,
                                TestThread::Placement::BesideCaller),
              0);
    EXPECT_FALSE(thread.join());
    EXPECT_TRUE(CPU_EQUAL(seen.get(), &before)) << CPU_COUNT(seen.get()) << " of " << CPU_COUNT(&before);
    cpu_set_t after;
    ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&after, &before)) << CPU_COUNT(&after) << " of " << CPU_COUNT(&before);
  }
}

// The overflow guard needs an alternate signal stack on every test thread,
// also on threads that start after earlier ones gave theirs back.
TEST(TestThread, EachThreadHasAnAlternateSignalStack) {
  for (int i = 0; i < 3; ++i) {
    auto installed = std::make_shared<stack_t>();
    TestThread thread;
    ASSERT_EQ(TestThread::spawn("alt", kDefaultTestStack, [installed] { ::sigaltstack(nullptr, installed.get()); },
                                thread),
              0);
    thread.join();
    EXPECT_EQ(installed->ss_flags & SS_DISABLE, 0) << i;
    EXPECT_NE(installed->ss_sp, nullptr) << i;
    EXPECT_GE(installed->ss_size, static_cast<std::size_t>(MINSIGSTKSZ)) << i;
  }
}

TEST(TestThread, RunsOnAStackOfTheRequestedSize) {
  struct Row {
    std::size_t requested;
    std::size_t at_least;
    const char* why;
  } rows[] = {
      {9 * 1024 * 1024 + 1, 9 * 1024 * 1024 + 1, "more than the platform's default, not whole pages"},
      {kDefaultTestStack, kDefaultTestStack, "the default 2 MiB"},
      {0, PTHREAD_STACK_MIN, "too small for the platform: raised to its minimum"},
  };
  for (const Row& row : rows) {
    auto size = std::make_shared<std::size_t>(0);
    TestThread thread;
    ASSERT_EQ(TestThread::spawn("sized", row.requested,
                                [size] {
                                  pthread_attr_t attr;
                                  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
                                  ::pthread_attr_getstacksize(&attr, size.get());
                                  ::pthread_attr_destroy(&attr);
                                },
                                thread),
              0)
        << row.why;
    thread.join();
    // At least: the thread library may hand out a larger stack it kept.
    EXPECT_GE(*size, row.at_least) << row.why;
  }
}

}  // namespace
}  // namespace runner
