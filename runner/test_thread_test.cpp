// Tests of test threads: a stop after the work, and the stack-size setting.
#include "runner/test_thread.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(TestThread, FailureAfterTheWorkIsReportedAtJoin) {
  TestThread thread;
  ASSERT_EQ(TestThread::spawn("t", kDefaultTestStack, [] { throw 1; }, thread), 0);
  EXPECT_TRUE(thread.join());
  ASSERT_EQ(TestThread::spawn("t", kDefaultTestStack, [] {}, thread), 0);
  EXPECT_FALSE(thread.join());
}

TEST(TestThread, MinimumStackSetting) {
  struct Row {
    const char* value;
    std::optional<std::size_t> size;
    const char* why;
  } rows[] = {
      {"65536", 65536, "decimal bytes"},
      {"+4194304", 4194304, "leading plus"},
      {"", std::nullopt, "empty"},
      {"+", std::nullopt, "lone plus"},
      {"-5", std::nullopt, "minus sign"},
      {"1k", std::nullopt, "unit suffix"},
      {" 10", std::nullopt, "space"},
      {"99999999999999999999999", std::nullopt, "too large"},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_min_stack(row.value), row.size) << row.why;
}

}  // namespace
}  // namespace runner
