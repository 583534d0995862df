// shard_settings_test.cpp - tests of the shard settings and the shard status file.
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

struct ShardCase {
  MapEnvironment env;
  std::optional<Shard> shard;  // when it is read without a stop
  std::string failure;         // the stop's text otherwise
  const char* why;
};

TEST(ShardFromEnvironment, PairsPrecedenceAndMalformedValues) {
  const ShardCase cases[] = {
      {{}, std::nullopt, "", "nothing set: no shard"},
      {{{"QEL_TEST_TOTAL_SHARDS", "3"}, {"QEL_TEST_SHARD_INDEX", "0"}}, Shard{3, 0}, "", "first shard"},
      {{{"QEL_TEST_TOTAL_SHARDS", "+3"}, {"QEL_TEST_SHARD_INDEX", "2"}}, Shard{3, 2}, "", "last shard, a leading plus"},
      {{{"QEL_TEST_TOTAL_SHARDS", "1"}, {"QEL_TEST_SHARD_INDEX", "0"}}, Shard{1, 0}, "", "one shard holds everything"},
      {{{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "1"}}, Shard{4, 1}, "", "the build system's pair"},
      {{{"QEL_TEST_TOTAL_SHARDS", "2"}, {"QEL_TEST_SHARD_INDEX", "1"},
        {"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "3"}},
       Shard{2, 1}, "", "the QEL_ pair wins"},
      {{{"QEL_TEST_TOTAL_SHARDS", "2"}, {"QEL_TEST_SHARD_INDEX", "0"}, {"TEST_TOTAL_SHARDS", "x"}},
       Shard{2, 0}, "", "the losing pair is not even read"},
      {{{"QEL_TEST_TOTAL_SHARDS", "0"}, {"QEL_TEST_SHARD_INDEX", "0"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is `0`, should be a positive integer.", "zero shards"},
      {{{"QEL_TEST_TOTAL_SHARDS", "two"}, {"QEL_TEST_SHARD_INDEX", "0"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is `two`, should be a positive integer.", "not a number"},
      {{{"QEL_TEST_TOTAL_SHARDS", ""}, {"QEL_TEST_SHARD_INDEX", "0"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is ``, should be a positive integer.", "empty total"},
      {{{"QEL_TEST_TOTAL_SHARDS", "3"}, {"QEL_TEST_SHARD_INDEX", "-1"}}, std::nullopt,
       "QEL_TEST_SHARD_INDEX is `-1`, should be a number.", "negative index"},
      {{{"QEL_TEST_TOTAL_SHARDS", "3"}, {"QEL_TEST_SHARD_INDEX", "3"}}, std::nullopt,
       "QEL_TEST_SHARD_INDEX is `3`, should be below QEL_TEST_TOTAL_SHARDS (`3`).", "index not below the total"},
      {{{"QEL_TEST_TOTAL_SHARDS", "3"}}, std::nullopt,
       "QEL_TEST_SHARD_INDEX is not set, but QEL_TEST_TOTAL_SHARDS is `3`.", "index missing"},
      {{{"QEL_TEST_SHARD_INDEX", "1"}, {"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "1"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is not set, but QEL_TEST_SHARD_INDEX is `1`.",
       "half a QEL_ pair still wins, and is an error"},
      {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "7"}}, std::nullopt,
       "TEST_SHARD_INDEX is `7`, should be below TEST_TOTAL_SHARDS (`2`).", "the build system's pair is checked too"},
      {{{"QEL_TEST_TOTAL_SHARDS", "2\xff"}, {"QEL_TEST_SHARD_INDEX", "0"}}, std::nullopt,
       "QEL_TEST_TOTAL_SHARDS is `2\xef\xbf\xbd`, should be a positive integer.",
       "a value that is not text is malformed, not absent"},
  };
  for (const ShardCase& c : cases) {
    std::optional<Shard> shard;
    const std::string failure = failure_text([&] { shard = shard_from_environment(c.env); });
    EXPECT_EQ(failure, c.failure.empty() ? "(no failure stop)" : c.failure) << c.why;
    EXPECT_EQ(shard, c.shard) << c.why;
  }
}

std::string contents(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

TEST(TouchShardStatusFile, CreatesOrTouchesTheFileAndKeepsItsContents) {
  testing_support::TempDir dir;
  const std::string fresh = dir.file("status");
  EXPECT_EQ(failure_text([&] { touch_shard_status_file(MapEnvironment{{"TEST_SHARD_STATUS_FILE", fresh}}); }),
            "(no failure stop)");
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  const std::string old = dir.write("old", "kept");
  const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), long_ago, 0), 0);
  EXPECT_EQ(failure_text([&] { touch_shard_status_file(MapEnvironment{{"TEST_SHARD_STATUS_FILE", old}}); }),
            "(no failure stop)");
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1000);
  EXPECT_EQ(contents(old), "kept");

  EXPECT_EQ(failure_text([] { touch_shard_status_file(MapEnvironment{}); }), "(no failure stop)");
}

TEST(TouchShardStatusFile, AFileThatCannotBeTouchedIsAFailureStop) {
  testing_support::TempDir dir;
  const std::string missing = dir.file("no/such/dir/status");
  EXPECT_EQ(failure_text([&] { touch_shard_status_file(MapEnvironment{{"TEST_SHARD_STATUS_FILE", missing}}); }),
            "cannot touch TEST_SHARD_STATUS_FILE `" + missing + "`: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace runner
