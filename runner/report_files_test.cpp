// report_files_test.cpp - the QEL_TEST_REPORT setting, its files, and the suite name.
#include "runner/report_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "runner/runtime/temp_dir_test_support.h"

namespace runner {
namespace {

// The name is whatever follows the last slash; an empty program name falls back to "tests".
TEST(ReportFileSetting, SuiteNameIsTheProgramsFileName) {
  EXPECT_EQ(suite_name_of("/work/target/debug/hardware_e2e"), "hardware_e2e");
  EXPECT_EQ(suite_name_of("hardware_e2e"), "hardware_e2e");
  EXPECT_EQ(suite_name_of(""), "tests");
}

// Reads the whole file as text; a missing file reads as empty.
std::string contents(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// What ReportFiles::open makes of `request`: the files, or null and the line.
struct Opened {
  std::unique_ptr<ReportFiles> files;
  std::string error;
};
// Only the JUnit hostname is set; the trace options stay at their defaults.
Opened open_files(const ReportFileRequest& request) {
  Opened opened;
  JunitFileOptions options;
  options.hostname = "host";
  opened.files = ReportFiles::open(request, options, opened.error);
  return opened;
}

// The earlier run's line is dropped once the file is opened. `first` stays alive, so its exclusive
// lock makes a second open of the same path fail as busy.
TEST(ReportFiles, AJsonFileIsOneRunsAlone) {
  testing_support::TempDir dir;
  const std::string json = dir.write("events.json", "an earlier run's events\n");
  const Opened first = open_files({json, {}, {}});
  ASSERT_NE(first.files, nullptr) << first.error;
  EXPECT_EQ(contents(json), "") << "the run's file starts empty";
  const Opened second = open_files({json, {}, {}});
  EXPECT_EQ(second.files, nullptr);
  EXPECT_EQ(second.error, "error: cannot create report file \"" + json + "\": another run is writing it\n");
}

// The JUnit document is published at once by renaming over the path, yet the second open still
// finds the new file held; releasing `first` frees the path.
TEST(ReportFiles, AJunitFileIsOneRunsAloneAcrossItsRewrites) {
  testing_support::TempDir dir;
  const std::string junit = dir.write("junit.xml", "an earlier run's document");
  Opened first = open_files({{}, junit, {}});
  ASSERT_NE(first.files, nullptr) << first.error;
  EXPECT_NE(contents(junit).find("<testsuites"), std::string::npos) << "published at once, a new file";
  const Opened second = open_files({{}, junit, {}});
  EXPECT_EQ(second.files, nullptr) << "the file now at the path is held too";
  EXPECT_EQ(second.error, "error: cannot create report file \"" + junit + "\": another run is writing it\n");
  first.files.reset();
  const Opened after = open_files({{}, junit, {}});
  EXPECT_NE(after.files, nullptr) << "free once the first run is over: " << after.error;
}

// The doubled slash is skipped rather than treated as an empty directory name. Under /dev/null the
// parts that exist pass as EEXIST, and the first one below a non-directory fails with ENOTDIR.
TEST(ReportFiles, TheDirectoriesOnTheWayAreCreated) {
  testing_support::TempDir dir;
  const std::string json = dir.file("reports/json/events.json");
  const std::string junit = dir.file("reports//junit/deeper/junit.xml");
  Opened opened = open_files({json, junit, {}});
  ASSERT_NE(opened.files, nullptr) << opened.error;
  EXPECT_EQ(contents(json), "");
  EXPECT_NE(contents(junit).find("<testsuites"), std::string::npos);
  const Opened refused = open_files({{}, "/dev/null/reports/junit.xml", {}});
  EXPECT_EQ(refused.files, nullptr);
  EXPECT_EQ(refused.error, "error: cannot create report file \"/dev/null/reports/junit.xml\": cannot create its "
                           "directory \"/dev/null/reports\": Not a directory (os error 20)\n");
}

// Opening leaves the old timeline in place; the document replaces it only when the run starts
// through the fan-out around the console, and the path is then held against a second run.
TEST(ReportFiles, ATraceFileIsOneRunsAloneAndWrittenWhenTheRunStarts) {
  testing_support::TempDir dir;
  const std::string trace = dir.write("run.trace.json", "an earlier run's timeline");
  Opened first = open_files({{}, {}, trace});
  ASSERT_NE(first.files, nullptr) << first.error;
  EXPECT_EQ(contents(trace), "an earlier run's timeline") << "nothing is published before the run";
  StringSink console_out;
  JsonReportFormatter console(console_out);
  ASSERT_TRUE(first.files->around(console).on_run_start(0, std::nullopt).ok());
  EXPECT_EQ(contents(trace).rfind("{\"traceEvents\":[", 0), 0u) << contents(trace);
  const Opened second = open_files({{}, {}, trace});
  EXPECT_EQ(second.files, nullptr);
  EXPECT_EQ(second.error, "error: cannot create report file \"" + trace + "\": another run is writing it\n");
}

// Publishing renames over the path: what stands there must survive it.
TEST(ReportFiles, AJunitPathThatIsNotARegularFileIsRefusedAndALinkIsFollowed) {
  testing_support::TempDir dir;
  const std::string fifo = dir.file("pipe.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string json = dir.write("events.json", "kept\n");
  // The JSON file is opened first but emptied only once every file is open, so refusing the FIFO
  // leaves its "kept" line as it was.
  const Opened refused = open_files({json, fifo, {}});
  EXPECT_EQ(refused.files, nullptr);
  EXPECT_EQ(refused.error, "error: cannot create report file \"" + fifo +
                               "\": not a regular file (the document is replaced as a whole at every update)\n");
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still there";
  EXPECT_EQ(contents(json), "kept\n") << "nothing of the JSON file is lost to a run that did not start";

  const std::string target = dir.write("reports/junit.xml", "");
  const std::string link = dir.file("junit.xml");
  // The relative link target resolves from the link's own directory; after the open the link is
  // still a link and the target holds the document.
  ASSERT_EQ(::symlink("reports/junit.xml", link.c_str()), 0);
  const Opened followed = open_files({{}, link, {}});
  ASSERT_NE(followed.files, nullptr) << followed.error;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is still a link";
  EXPECT_NE(contents(target).find("<testsuites"), std::string::npos) << "the document went where the link points";
}

}  // namespace
}  // namespace runner
