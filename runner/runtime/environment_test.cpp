// environment_test.cpp - the variables an environment lists by the start of their names.
#include "runner/runtime/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace runner {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(Environment, ListsTheVariablesOfAPrefixInNameOrder) {
  ::setenv("QELENVTEST_B", "two", 1);
  ::setenv("QELENVTEST_A", "one=1", 1);
  ::setenv("QELENVTEST", "the prefix itself", 1);
  ::setenv("XQELENVTEST_C", "elsewhere", 1);
  EXPECT_EQ(ProcessEnvironment().with_prefix("QELENVTEST_"), (Vars{{"QELENVTEST_A", "one=1"}, {"QELENVTEST_B", "two"}}));
  for (const char* name : {"QELENVTEST_A", "QELENVTEST_B", "QELENVTEST", "XQELENVTEST_C"}) ::unsetenv(name);
  EXPECT_EQ(ProcessEnvironment().with_prefix("QELENVTEST_"), Vars{});

  const MapEnvironment map{{"QEL_B", "2"}, {"QEK_Z", "no"}, {"QEL_A", ""}, {"QEM", "no"}};
  EXPECT_EQ(map.with_prefix("QEL_"), (Vars{{"QEL_A", ""}, {"QEL_B", "2"}}));
}

}  // namespace
}  // namespace runner
