// shard_settings_test.cpp - tests of the shard status file.
#include "runner/cli/shard_settings.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runner/cli/test_support.h"
#include "runner/runtime/temp_dir_test_support.h"

namespace runner {
namespace {

using cli_test::failure_text;

// Reads the whole file into a string. A file that cannot be opened yields an empty string.
std::string contents(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Checks three cases: a new file is created empty, an existing file gets a newer modification time
// with its contents kept, and no path does nothing.
TEST(TouchShardStatusFile, CreatesOrTouchesTheFileAndKeepsItsContents) {
  testing_support::TempDir dir;
  const std::string fresh = dir.file("status");
  EXPECT_EQ(failure_text([&] { touch_shard_status_file(fresh); }),
            "(no failure stop)");
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  const std::string old = dir.write("old", "kept");
  // Sets both the access and modification times to 1000 seconds. The touch must then move the
  // modification time past that value for the check below to pass.
  const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), long_ago, 0), 0);
  EXPECT_EQ(failure_text([&] { touch_shard_status_file(old); }),
            "(no failure stop)");
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1000);
  EXPECT_EQ(contents(old), "kept");

  EXPECT_EQ(failure_text([] { touch_shard_status_file(std::nullopt); }), "(no failure stop)");
}

// A missing parent directory makes the open fail with ENOENT, so the expected text names the
// variable, the path, the system message and error number 2.
TEST(TouchShardStatusFile, AFileThatCannotBeTouchedIsAFailureStop) {
  testing_support::TempDir dir;
  const std::string missing = dir.file("no/such/dir/status");
  EXPECT_EQ(failure_text([&] { touch_shard_status_file(missing); }),
            "cannot touch TEST_SHARD_STATUS_FILE `" + missing + "`: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace runner
