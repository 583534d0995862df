// processors_test.cpp - tests of the cgroup CPU quota, read from a fake file-system root.
#include "runner/runtime/processors.h"

#include <gtest/gtest.h>

#include <map>

#include "runner/runtime/temp_dir_test_support.h"

namespace runner {
namespace {

/// A directory tree standing in for "/", removed afterwards.
class FakeRoot {
 public:
  explicit FakeRoot(const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) dir_.write(path, text);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  testing_support::TempDir dir_;
};

const std::string kV2Mount =
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const std::string kV1Mount =
    "40 25 0:35 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
    "41 25 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";

TEST(CgroupQuota, ReadsTheTightestLimitOnThePath) {
  struct Case {
    const char* why;
    std::map<std::string, std::string> files;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"v2 without a limit",
       {{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 quota rounded down",
       {{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/cpu.max", "250000 100000\n"}},
       2},
      {"v2 quota below one processor gives one",
       {{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/cpu.max", "50000 100000\n"}},
       1},
      {"v2 parent limit applies to an unlimited child",
       {{"proc/self/cgroup", "0::/a/b\n"}, {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/a/cpu.max", "300000 100000\n"},
        {"sys/fs/cgroup/cpu.max", "800000 100000\n"}},
       3},
      {"v2 child tighter than parent",
       {{"proc/self/cgroup", "0::/a\n"}, {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/a/cpu.max", "100000 100000\n"},
        {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       1},
      {"v2 mount of a sub-tree: its root is stripped from the path",
       {{"proc/self/cgroup", "0::/ns/job\n"},
        {"proc/self/mountinfo", "30 25 0:26 /ns /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/job/cpu.max", "200000 100000\n"}},
       2},
      {"v1 cpu controller",
       {{"proc/self/cgroup", "5:memory:/x\n4:cpu,cpuacct:/x\n"}, {"proc/self/mountinfo", kV1Mount},
        {"sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "300000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 without a limit",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/\n"}, {"proc/self/mountinfo", kV1Mount},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"escaped mount point",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", "30 25 0:26 / /cg\\040root rw - cgroup2 none rw\n"},
        {"cg root/cpu.max", "100000 50000\n"}},
       2},
      {"malformed files", {{"proc/self/cgroup", "garbage"}, {"proc/self/mountinfo", "x - y"}},
       std::nullopt},
      {"zero period", {{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/cpu.max", "100000 0\n"}},
       std::nullopt},
      {"nothing mounted", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const FakeRoot root(c.files);
    EXPECT_EQ(cgroup_cpu_quota(root.path()), c.expected);
  }
}

}  // namespace
}  // namespace runner
