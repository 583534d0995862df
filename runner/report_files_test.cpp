// report_files_test.cpp - the QEL_TEST_REPORT setting, its files, and the suite name.
#include "runner/report_files.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(ReportFileSetting, ValuesAndTheirFiles) {
  struct Case {
    const char* value;
    std::optional<ReportFileRequest> expected;
    const char* why;
  };
  const Case cases[] = {
      {"", ReportFileRequest{}, "empty asks for nothing"},
      {"json:out/events.json", ReportFileRequest{"out/events.json", {}}, "one file"},
      {"junit:a.xml,json:b.json", ReportFileRequest{"b.json", "a.xml"}, "both, in any order"},
      {"junit:/tmp/with:colon.xml", ReportFileRequest{{}, "/tmp/with:colon.xml"}, "a path may hold a colon"},
      {"junit:a.xml,junit:b.xml", std::nullopt, "a kind twice"},
      {"JSON:a", std::nullopt, "kinds are lower case"},
      {"json:", std::nullopt, "an empty path"},
      {",json:a", std::nullopt, "an empty item"},
      {"json:a,junit:a", std::nullopt, "one path for both"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_report_files(c.value), c.expected) << c.why;
}

TEST(ReportFileSetting, SuiteNameIsTheProgramsFileName) {
  EXPECT_EQ(suite_name_of("/work/target/debug/hardware_e2e"), "hardware_e2e");
  EXPECT_EQ(suite_name_of("hardware_e2e"), "hardware_e2e");
  EXPECT_EQ(suite_name_of(""), "tests");
}

}  // namespace
}  // namespace runner
