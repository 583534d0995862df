// environment_test.cpp - black-box tests of the settings a CI system or a user's environment gives:
// shards across machines, and what the console does with the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "blackbox/process.h"

namespace blackbox {
namespace {

const std::string kSuite = QEL_SUITE_EXE;

TEST(Shards, ListingAndRunOfOneShardAndTheStatusFile) {
  Finished listed = run(kSuite, {"--list"}, {{"QEL_TEST_TOTAL_SHARDS", "4"}, {"QEL_TEST_SHARD_INDEX", "1"}});
  EXPECT_TRUE(listed.exited_with(0));
  EXPECT_EQ(listed.out,
            "generated_host_exchange_graph_runs_end_to_end: test\n"
            "randomized_exchange_graphs_run_end_to_end: test\n"
            "\n2 tests, 0 benchmarks\n");

  const std::string status = testing::TempDir() + "/blackbox_shard_status";
  std::remove(status.c_str());
  Finished ran = run(kSuite, {}, {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"},
                                  {"TEST_SHARD_STATUS_FILE", status}});
  EXPECT_TRUE(ran.exited_with(0)) << ran.err;
  EXPECT_EQ(normalise(ran.out),
            "\nrunning 3 tests\n"
            "test generated_compute_exchange_graph_runs_end_to_end ... ignored, requires exclusive access to a physical K310\n"
            "test generated_multi_epoch_host_exchange_runs_end_to_end ... ignored, requires exclusive access to a physical K310\n"
            "test generated_remote_tile_h2d_and_d2h_run_end_to_end ... ignored, requires exclusive access to a physical K310\n"
            "\ntest result: ok. 0 passed; 0 failed; 3 ignored; 0 measured; 3 filtered out; finished in {time}s\n\n");
  struct stat st;
  EXPECT_EQ(::stat(status.c_str(), &st), 0) << "status file not touched";
  std::remove(status.c_str());
}

TEST(Shards, MalformedSettingStopsBeforeAnyTest) {
  Finished f = run(kSuite, {"--ignored"}, {{"QEL_TEST_TOTAL_SHARDS", "3"}, {"QEL_TEST_SHARD_INDEX", "three"}});
  EXPECT_TRUE(f.exited_with(101));
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(normalise(f.err).rfind("\nthread 'main' ({tid}) panicked at runner/cli/environment_settings.cpp:", 0), 0u)
      << f.err;
  EXPECT_NE(f.err.find("\nQEL_TEST_SHARD_INDEX is `three`, should be a number.\n"), std::string::npos) << f.err;
}

TEST(Settings, AMalformedSettingStopsAListingAndARunBeforeAnyOutput) {
  const std::pair<std::string, std::string> bad[] = {
      {"QEL_TEST_REPORT", "xml:a"},
      {"QEL_RUNNER_TIMEOUT", "soon"},
      {"QEL_RUNNER_GRACE_MS", "5s"},
      {"QEL_RUNNER_OUTPUT", "file"},
      {"QEL_TEST_TOTAL_SHARDS", "0"},
  };
  for (const auto& [name, value] : bad) {
    for (const char* mode : {"--list", "--ignored"}) {
      std::vector<std::pair<std::string, std::string>> env = {{name, value}};
      if (name == "QEL_TEST_TOTAL_SHARDS") env.push_back({"QEL_TEST_SHARD_INDEX", "0"});
      Finished f = run(kSuite, {mode}, env);
      EXPECT_TRUE(f.exited_with(101)) << name << " " << mode;
      EXPECT_EQ(f.out, "") << name << " " << mode;
      EXPECT_NE(f.err.find("\n" + name + " is `" + value + "`, should be "), std::string::npos) << f.err;
    }
  }
  // The worker count matters to runs only.
  Finished listed = run(kSuite, {"--list"}, {{"QEL_TEST_THREADS", "many"}});
  EXPECT_TRUE(listed.exited_with(0)) << listed.err;
  Finished ran = run(kSuite, {}, {{"QEL_TEST_THREADS", "many"}});
  EXPECT_TRUE(ran.exited_with(101));
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("\nQEL_TEST_THREADS is `many`, should be a positive integer.\n"), std::string::npos);
}

TEST(Terminal, PaddingOfTheDescriptionIsNeverWritten) {
  // vt100's sgr0 is "\E[m^O$<2>": tput writes it without the delay.
  Finished f = run(kSuite, {"--color", "always", "--exact", "randomized_exchange_graphs_run_end_to_end"},
                   {{"TERM", "vt100"}, {"TERMINFO_DIRS", "/usr/share/terminfo:/lib/terminfo"}});
  EXPECT_TRUE(f.exited_with(0));
  EXPECT_NE(f.out.find("test randomized_exchange_graphs_run_end_to_end ... "
                       "ignored, requires exclusive access to a physical K310\x1b[m\x0f\n"),
            std::string::npos)
      << f.out;
  EXPECT_EQ(f.out.find("$<"), std::string::npos) << f.out;
}

TEST(Terminal, NoColorTurnsAutomaticColourOffOnATerminal) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool coloured;
    const char* why;
  } rows[] = {
      {{}, {}, true, "a terminal gets colour"},
      {{}, {{"NO_COLOR", "1"}}, false, "NO_COLOR set"},
      {{}, {{"NO_COLOR", ""}}, true, "NO_COLOR empty counts as unset"},
      {{"--color", "always"}, {{"NO_COLOR", "1"}}, true, "--color always still colours"},
  };
  for (Row& row : rows) {
    row.env.push_back({"TERM", "xterm"});
    Finished f = run(kSuite, row.args, row.env, Stdout::Terminal);
    EXPECT_TRUE(f.exited_with(0)) << row.why;
    const std::size_t yellow = f.out.find("... \x1b[33mignored, requires exclusive access to a physical K310\x1b");
    const std::size_t escape = f.out.find('\x1b');
    EXPECT_EQ(row.coloured, yellow != std::string::npos && escape != std::string::npos) << row.why << f.out;
    EXPECT_EQ(row.coloured, escape != std::string::npos) << row.why << f.out;
    EXPECT_EQ(f.err, "") << row.why;
  }
}

TEST(Backtrace, FramesShowDemangledFunctionNames) {
  Finished f = run(QEL_FIXTURE_EXE, {"--exact", "prints_and_fails"}, {{"QEL_BACKTRACE", "1"}});
  EXPECT_TRUE(f.exited_with(101));
  // The body is a function the fixture does not export: without its own
  // symbol table the frame would show only "(+0x...)".
  EXPECT_NE(f.out.find("stack backtrace:\n  0: "), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("((anonymous namespace)::prints_and_fails()+0x"), std::string::npos) << f.out;
}

void put_u16(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

/// A compiled description named `name`: 8 colours, and the given setaf and
/// sgr0 (setab "x"), in the legacy format.
std::string compiled_description(const std::string& name, const std::string& setaf, const std::string& sgr0) {
  constexpr int kColorsAt = 13, kSgr0At = 39, kSetafAt = 359, kSetabAt = 360;
  const std::string table = setaf + '\0' + "x" + '\0' + sgr0 + '\0';
  std::string out;
  for (int field : {0432, static_cast<int>(name.size()) + 1, 0, kColorsAt + 1, kSetabAt + 1,
                    static_cast<int>(table.size())}) {
    put_u16(out, field);
  }
  out += name + '\0';
  if ((name.size() + 1) % 2 != 0) out.push_back('\0');
  for (int i = 0; i <= kColorsAt; ++i) put_u16(out, i == kColorsAt ? 8 : -1);
  for (int i = 0; i <= kSetabAt; ++i) {
    const int offset = i == kSetafAt   ? 0
                       : i == kSetabAt ? static_cast<int>(setaf.size()) + 1
                       : i == kSgr0At  ? static_cast<int>(setaf.size()) + 3
                                       : -1;
    put_u16(out, offset);
  }
  return out + table;
}

TEST(Terminal, AutomaticColourFallsBackToPlainOutputWhenTheDescriptionFails) {
  const std::string dir = testing::TempDir() + "/blackbox_terminfo";
  std::filesystem::create_directories(dir + "/q");
  std::ofstream(dir + "/q/qel-broken", std::ios::binary) << compiled_description("qel-broken", "%p1%/", "\x1b[0m");
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TERM", "qel-broken"}, {"TERMINFO", dir}, {"TERMINFO_DIRS", dir + "/none"}};

  Finished automatic = run(kSuite, {}, env, Stdout::Terminal);
  EXPECT_TRUE(automatic.exited_with(0));
  EXPECT_EQ(normalise(automatic.out), golden("default_run.txt"));
  EXPECT_EQ(automatic.err,
            "warning: colour is off: the terminal description of `qel-broken` cannot be expanded: "
            "setaf 2: stack is empty\n");

  // Asked for outright, colour keeps its error.
  Finished always = run(kSuite, {"--color", "always"}, env, Stdout::Terminal);
  EXPECT_TRUE(always.exited_with(101));
  EXPECT_EQ(always.err,
            "error: io error when listing tests: Error { kind: InvalidData, message: \"stack is empty\" }\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace blackbox
