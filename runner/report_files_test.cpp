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
