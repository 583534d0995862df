// memory_limit_test.cpp - black-box tests of the suite under an address-space limit (ulimit -v): a
// failed allocation anywhere, even before the first line, ends the process
// with one line on standard error and status 101, never with an abort or a
// run that waits for ever.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "blackbox/process.h"

namespace blackbox {
namespace {

const std::string kSuite = QEL_SUITE_EXE;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve more than any limit here
#else
constexpr bool kSanitized = false;
#endif

/// Runs the suite with `args` under `ulimit -v kib`; a run that outlives its
/// generous time limit is killed (status 137 from timeout).
Finished run_limited(int kib, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"-s", "KILL", "120", "/bin/sh", "-c",
                                      "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", kSuite};
  command.insert(command.end(), args.begin(), args.end());
  return run("/usr/bin/timeout", command, {{"QEL_TEST_EXPERIMENTAL", ""}});
}

TEST(MemoryLimit, FailedAllocationsEndWithOneLineAndStatus101) {
  if (kSanitized) GTEST_SKIP() << "sanitizer runtimes need more address space than the limits here";
  struct Row {
    std::vector<std::string> args;
    int from, to, step;  // KiB
  } rows[] = {
      {{"--help"}, 3000, 12000, 10},
      {{"--list"}, 3000, 12000, 10},
      {{"-q", "--ignored", "--test-threads", "1"}, 4000, 16000, 20},
      {{"--ignored", "-Z", "unstable-options", "--format", "json"}, 4000, 16000, 20},
  };
  // Where the loader's need ends and a row's own need begins depends on the
  // build's size, so a row may have no limit in between: the table as a
  // whole must show one.
  int out_of_memory_anywhere = 0;
  for (const Row& row : rows) {
    int out_of_memory = 0, completed = 0;
    bool loaded = false;  // our code ran under a lower limit
    // Fine steps find the narrow band between the loader's need and the
    // row's; a run of limits that were enough ends the scan.
    for (int kib = row.from; kib <= row.to && completed < 30; kib += row.step) {
      const Finished f = run_limited(kib, row.args);
      const std::string where = row.args.front() + " under " + std::to_string(kib) + " KiB: " + f.err;
      // The dynamic loader could not map the C library: our code never ran.
      // Below that, with a larger build, the kernel or the loader may even
      // crash before a line of ours: a SIGSEGV before any run got as far as
      // our code is the loader's too.
      if (f.exited_with(127) || (!loaded && f.killed_by(SIGSEGV) && f.err.empty())) continue;
      loaded = true;
      ASSERT_TRUE(f.exited_with(0) || f.exited_with(101)) << "wait status " << f.wait_status << ", " << where;
      // Runners started before the end may still add their own lines.
      const std::size_t line = f.err.find("error: out of memory\n");
      const bool oom = line != std::string::npos;
      if (oom) {
        EXPECT_EQ(f.err.find("error: out of memory\n", line + 1), std::string::npos) << "twice: " << where;
      }
      out_of_memory += oom;
      completed += !oom;
      if (f.exited_with(0)) {
        EXPECT_FALSE(oom) << where;
      }
      // A run can also end with 101 because a runner could not be loaded
      // under the limit: then its test failed, and the report says so.
      if (f.exited_with(101) && !oom) {
        EXPECT_TRUE(f.out.find("FAILED") != std::string::npos || f.out.find("\"failed\"") != std::string::npos)
            << where;
      }
      if (oom && row.args.front() == "--help") {
        EXPECT_EQ(f.err, "error: out of memory\n") << where;
      }
    }
    out_of_memory_anywhere += out_of_memory;
    EXPECT_GT(completed, 0) << row.args.front() << ": no limit was enough";
  }
  EXPECT_GT(out_of_memory_anywhere, 0) << "no limit ran out of memory";
}

}  // namespace
}  // namespace blackbox
