// report_files_test.cpp - the QEL_TEST_REPORT setting, its files, and the suite name.
#include "runner/report_files.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(ReportFileSetting, SuiteNameIsTheProgramsFileName) {
  EXPECT_EQ(suite_name_of("/work/target/debug/hardware_e2e"), "hardware_e2e");
  EXPECT_EQ(suite_name_of("hardware_e2e"), "hardware_e2e");
  EXPECT_EQ(suite_name_of(""), "tests");
}

}  // namespace
}  // namespace runner
