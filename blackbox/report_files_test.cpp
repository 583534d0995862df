// report_files_test.cpp - black-box checks of the report files QEL_TEST_REPORT asks for: with every
// console format, through jq, xmllint and a JUnit reader as CI tools read
// it, after a run killed at chosen moments, and the setting's errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "blackbox/chatty_runners.h"
#include "blackbox/process.h"
#include "runner/report/peer_tool.h"
#include "runner/runtime/temp_dir_test_support.h"

namespace blackbox {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;
using runner::testing_support::TempDir;

const std::string kSuite = QEL_SUITE_EXE;
const std::string kReportFixture = QEL_REPORT_FIXTURE_EXE;
const std::string kPacedFixture = QEL_PACED_FIXTURE_EXE;
const std::string kReader = std::string(QEL_BLACKBOX_DIR) + "/junit_reader.py";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

/// What a shell command prints (its standard input empty).
std::string command_output(const std::string& command) {
  const auto run = runner::testing_support::run_peer(command, "");
  return run && run->status == 0 ? run->output : "<" + command + " failed>";
}

void expect_json_file(const std::string& path, const std::string& what) {
  const std::string text = read_file(path);
  ASSERT_FALSE(text.empty()) << what;
  EXPECT_EQ(text.back(), '\n') << what;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto checked = runner::testing_support::run_peer("jq -e 'type == \"object\"'", line);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->status, 0) << what << ": " << line.substr(0, 200) << (line.size() > 200 ? "..." : "");
  }
}

/// Starts `args` (the program first) with exactly the environment `env`,
/// its standard output and error on /dev/null: the pid, or -1.
pid_t spawn_quiet(std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

/// Checks the file with xmllint and returns what a JUnit reader makes of it.
std::string read_junit_file(const std::string& path, const std::string& what) {
  const auto lint = runner::testing_support::run_peer("xmllint --noout " + path, "");
  EXPECT_TRUE(lint && lint->status == 0) << what << ":\n" << read_file(path);
  return command_output("/usr/bin/python3 " + kReader + " " + path);
}

bool reader_missing() {
  const auto run = runner::testing_support::run_peer("/usr/bin/python3 -c 'import junitparser'", "");
  return !run || run->status != 0;
}

/// The two count lines of the reader agree: attributes and elements.
void expect_counts_agree(const std::string& read, const std::string& what) {
  const std::regex counts("attributes \\S+ (.*)\nelements (.*)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(read, m, counts)) << what << ": " << read;
  EXPECT_EQ(m[1].str(), m[2].str()) << what;
}

TEST(ReportFiles, WrittenBesideEveryConsoleFormat) {
  if (!runner::testing_support::peer_available("jq") || !runner::testing_support::peer_available("xmllint")) {
    GTEST_SKIP() << "jq or xmllint is not installed";
  }
  // One thread and no times, so that the console report can be compared.
  const Args run_args = {"--show-output", "--test-threads", "1"};
  for (const char* format : {"pretty", "terse", "json", "junit"}) {
    const TempDir dir;
    const std::string json = dir.file("report.json");
    const std::string junit = dir.file("report.xml");
    Args args = {"-Zunstable-options", "--format", format};
    args.insert(args.end(), run_args.begin(), run_args.end());
    const Env env = {{"QEL_TEST_EXPERIMENTAL", "1"}};
    Env with_files = env;
    with_files.emplace_back("QEL_TEST_REPORT", "junit:" + junit + ",json:" + json);
    const Finished plain = run(kReportFixture, args, env);
    const Finished f = run(kReportFixture, args, with_files);
    EXPECT_TRUE(f.exited_with(101)) << format << f.err;
    if (std::string(format) == "pretty" || std::string(format) == "terse") {
      EXPECT_EQ(normalise(f.out), normalise(plain.out)) << format << ": the console report is unchanged";
    }
    expect_json_file(json, format);
    const std::string read = read_junit_file(junit, format);
    if (!reader_missing()) expect_counts_agree(read, format);
    EXPECT_NE(read.find("elements tests=5 failures=2 errors=0 skipped=1"), std::string::npos) << format << read;
  }
}

TEST(ReportFiles, AJunitReaderSeesSkippedTestsAndFailureTexts) {
  if (reader_missing()) GTEST_SKIP() << "no JUnit reader (python3-junitparser) is installed";
  const TempDir dir;
  const std::string junit = dir.file("junit.xml");
  const Finished suite = run(kSuite, {}, {{"QEL_TEST_REPORT", "junit:" + junit}});
  EXPECT_TRUE(suite.exited_with(0)) << suite.err;
  const std::string read = read_junit_file(junit, "default run");
  EXPECT_NE(read.find("attributes hardware_e2e tests=6 failures=0 errors=0 skipped=6\n"
                      "elements tests=6 failures=0 errors=0 skipped=6\n"),
            std::string::npos)
      << read;
  // The reason as the element's text too, which some readers show alone.
  EXPECT_NE(read.find("skipped randomized_exchange_graphs_run_end_to_end\n"
                      "message requires exclusive access to a physical K310\n"
                      "text requires exclusive access to a physical K310\n"),
            std::string::npos)
      << read;

  const Finished paced = run(kPacedFixture, {"paced_03"}, {{"QEL_TEST_REPORT", "junit:" + junit}});
  EXPECT_TRUE(paced.exited_with(101)) << paced.err;
  const std::string failed = read_junit_file(junit, "failing test");
  expect_counts_agree(failed, "failing test");
  // The failure holds its text and the failure report; the log is the
  // test's output, once.
  EXPECT_NE(failed.find("failed paced_03\nmessage the card did not answer\n"
                        "text the card did not answer\nsecond line of the failure\n\n"
                        "thread 'paced_03' ("),
            std::string::npos)
      << failed;
  EXPECT_EQ(failed.find("progress 50%"), std::string::npos) << failed;
  const std::string log = command_output("xmllint --xpath 'string(//testcase/system-out)' " + junit);
  EXPECT_EQ(log.rfind("progress 50%\rprogress 100%\r\ndone ]]> <![CDATA[\n\nthread 'paced_03' (", 0), 0u) << log;
}

TEST(ReportFiles, AJunitReaderSeesTheFailureTextOfAFailingRunner) {
  if (reader_missing()) GTEST_SKIP() << "no JUnit reader (python3-junitparser) is installed";
  const TempDir dir;
  const std::string junit = dir.file("junit.xml");
  const Finished f = run(kSuite, {"--ignored", "--exact", "generated_host_exchange_graph_runs_end_to_end"},
                         {{"QEL_STANDIN_EXIT", "2"}, {"QEL_TEST_REPORT", "junit:" + junit}});
  EXPECT_TRUE(f.exited_with(101)) << f.err;
  const std::string read = read_junit_file(junit, "failing runner");
  expect_counts_agree(read, "failing runner");
  EXPECT_NE(read.find("message K310 host test runner failed with exit status: 2\n"
                      "text K310 host test runner failed with exit status: 2\n"),
            std::string::npos)
      << read;
}

// With a pool of three cards and a bad one rehearsed, every result names
// the card its test held, in the JSON file and the JUnit file alike, and
// exactly the tests on the bad card failed.
TEST(ReportFiles, EachResultNamesTheCardItsTestHeld) {
  if (!runner::testing_support::peer_available("jq") || !runner::testing_support::peer_available("xmllint")) {
    GTEST_SKIP() << "jq or xmllint is not installed";
  }
  const TempDir dir;
  const std::string json = dir.file("report.json");
  const std::string junit = dir.file("junit.xml");
  // Runners long enough for three tests to hold the three cards at once.
  const Finished f = run(kSuite, {"--ignored"},
                         {{"QEL_K310_CARDS", "a,b,c"},
                          {"QEL_K310_LOCK_DIR", dir.file("")},
                          {"QEL_STANDIN_BAD_CARD", "b"},
                          {"QEL_STANDIN_DELAY_MS", "300"},
                          {"QEL_TEST_REPORT", "json:" + json + ",junit:" + junit}});
  EXPECT_TRUE(f.exited_with(101)) << f.err;
  EXPECT_NE(f.err.find(" on card b rehearsing failure: bad card b\n"), std::string::npos) << f.err;
  // "{name} {card} {event}" of each result, sorted.
  const std::string by_json = command_output(
      "(jq -r 'select(.type == \"test\" and .event != \"started\") | \"\\(.name) \\(.card) \\(.event)\"' " + json +
      " | sort)");
  const auto junit_query = [&](const std::string& xpath) {
    return command_output("xmllint --xpath '" + xpath + "' " + junit);
  };
  int results = 0;
  std::istringstream lines(by_json);
  for (std::string name, card, event; lines >> name >> card >> event; ++results) {
    EXPECT_TRUE(card == "a" || card == "b" || card == "c") << name << " " << card;
    EXPECT_EQ(event == "failed", card == "b") << name << " on card " << card << ": " << event;
    const std::string testcase = "//testcase[@name=\"" + name + "\"]";
    EXPECT_EQ(junit_query("string(" + testcase + "/properties/property[@name=\"k310.card\"]/@value)"), card + "\n")
        << name;
    EXPECT_EQ(junit_query("count(" + testcase + "/failure)"), card == "b" ? "1\n" : "0\n") << name;
  }
  EXPECT_EQ(results, 6) << by_json;
}

// The suite's JUnit file names the run: the machine, the suite's build, its
// runners as built (each digest as sha256sum gives it), the cards, the
// shard, the seed and every QEL_ setting, a secret's value hidden.
TEST(ReportFiles, TheJunitFileNamesTheRun) {
  if (!runner::testing_support::peer_available("xmllint") || !runner::testing_support::peer_available("sha256sum")) {
    GTEST_SKIP() << "xmllint or sha256sum is not installed";
  }
  const TempDir dir;
  const std::string junit = dir.file("junit.xml");
  const Finished f = run(kSuite, {"--ignored", "-Zunstable-options", "--shuffle-seed", "5"},
                         {{"QEL_TEST_EXPERIMENTAL", "1"},
                          {"QEL_K310_CARDS", "a,b"},
                          {"QEL_K310_LOCK_DIR", dir.file("")},
                          {"QEL_TEST_TOTAL_SHARDS", "2"},
                          {"QEL_TEST_SHARD_INDEX", "1"},
                          {"QEL_UPLOAD_TOKEN", "s3cr3t"},
                          {"QEL_TEST_REPORT", "junit:" + junit}});
  EXPECT_TRUE(f.exited_with(0)) << f.err;
  const auto property = [&](const std::string& name) {
    return command_output("xmllint --xpath 'string(//testsuite/properties/property[@name=\"" + name + "\"]/@value)' " +
                          junit);
  };
  EXPECT_EQ(property("qel.host"), command_output("uname -n"));
  EXPECT_EQ(property("qel.kernel_release"), command_output("uname -r"));
  // The commit of the build, which the checkout has (it may have moved on
  // since the build), "-dirty" when tracked files differed.
  const std::string git = "git -C " + std::string(QEL_SOURCE_DIR) + " ";
  const std::string revision = property("suite.revision");
  if (command_output(git + "rev-parse HEAD 2>/dev/null").size() == 41) {
    const std::string commit = revision.substr(0, 40);
    EXPECT_TRUE(revision == commit + "\n" || revision == commit + "-dirty\n") << revision;
    EXPECT_EQ(command_output(git + "merge-base --is-ancestor " + commit + " HEAD && echo ancestor"), "ancestor\n")
        << revision;
  } else {
    EXPECT_EQ(revision, "unknown\n") << "built outside a git checkout";
  }
  const std::string runners = SUITE_BUILD_RUNNER_DIR_FOR_TEST;
  EXPECT_EQ(property("suite.runner_dir"), runners + "\n");
  for (const char* runner : {"qel-hardware-e2e", "qel-host-e2e", "qel-randomized-e2e"}) {
    EXPECT_EQ(property("suite.runner." + std::string(runner) + ".sha256"),
              command_output("sha256sum " + runners + "/" + runner).substr(0, 64) + "\n")
        << runner;
  }
  EXPECT_EQ(property("k310.cards"), "a,b\n");
  EXPECT_EQ(property("qel.shard.index"), "1\n");
  EXPECT_EQ(property("qel.shard.total"), "2\n");
  EXPECT_EQ(property("qel.shuffle_seed"), "5\n");
  EXPECT_EQ(property("qel.env.QEL_K310_CARDS"), "a,b\n");
  EXPECT_EQ(property("qel.env.QEL_UPLOAD_TOKEN"), "(hidden)\n");
  const std::string document = read_file(junit);
  EXPECT_EQ(document.find("s3cr3t"), std::string::npos) << "a secret's value is never in the file";
  EXPECT_EQ(document.find("QEL_SUITE_RUN"), std::string::npos) << "the run's own mark is no setting";
  if (!reader_missing()) expect_counts_agree(read_junit_file(junit, "named run"), "named run");
}

// Six failures whose runners each wrote 20 MB: the JUnit file keeps a
// mebibyte of each log, once, and the console the end of each.
TEST(ReportFiles, SixChattyFailuresKeepTheJunitFileSmall) {
  if (!runner::testing_support::peer_available("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const ChattyRunners runners;
  const std::string junit = runners.file("junit.xml");
  const std::string json = runners.file("report.json");
  const Finished f = run(kSuite, {"--ignored"},
                         runners.env({{"QEL_RUNNER_OUTPUT", "capture"},
                                      {"CHATTY_BYTES", "20000000"},
                                      {"CHATTY_EXIT", "3"},
                                      {"QEL_TEST_REPORT", "junit:" + junit + ",json:" + json}}));
  EXPECT_TRUE(f.exited_with(101)) << f.err;
  struct stat st {};
  ASSERT_EQ(::stat(junit.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 8'000'000) << "GitLab takes 30 MB at most";
  ASSERT_EQ(::stat(json.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 8'000'000);
  EXPECT_LT(f.out.size(), std::size_t{6 * 70} << 10) << "the console shows the end of each log";
  EXPECT_EQ(command_output("xmllint --xpath 'count(//testcase/failure)' " + junit), "6\n");
  EXPECT_EQ(command_output("xmllint --xpath 'count(//testcase/system-out)' " + junit), "6\n");
  EXPECT_EQ(command_output("xmllint --xpath 'count(//failure[contains(., \"step 1000:\")])' " + junit), "0\n")
      << "the log is in <system-out> alone";
  EXPECT_EQ(command_output("xmllint --xpath 'count(//system-out[contains(., \"bytes of the log left out of this "
                           "report\")])' " + junit),
            "6\n");
  for (std::size_t at = f.out.find(" stdout ----\n"); at != std::string::npos; at = f.out.find(" stdout ----\n", at + 1)) {
    EXPECT_EQ(f.out.compare(at + 13, 5, "[... "), 0) << f.out.substr(at, 200);
    EXPECT_NE(f.out.find("; see the report file " + junit + " ...]\n", at), std::string::npos);
  }
  if (!reader_missing()) expect_counts_agree(read_junit_file(junit, "six chatty failures"), "six chatty failures");
}

/// Starts the paced fixture writing `junit`, kills it with SIGKILL `after`
/// the file appeared (the run's first act: how long the process takes to get
/// there depends on the machine, not on the code under test), and returns what
/// the reader makes of the file it left.
std::string killed_run(const std::string& junit, std::chrono::milliseconds after) {
  std::vector<std::string> env_text = {"QEL_TEST_REPORT=junit:" + junit, "QEL_TEST_THREADS=1"};
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = kPacedFixture;
  char* argv[] = {exe.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "<could not start the fixture>";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::access(junit.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(after);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return read_junit_file(junit, "killed after " + std::to_string(after.count()) + " ms");
}

TEST(ReportFiles, ARunKilledAtAnyMomentLeavesAWholeDocumentOfFinishedTests) {
  if (reader_missing()) GTEST_SKIP() << "no JUnit reader (python3-junitparser) is installed";
  // Twelve tests of 200 ms in turn; the file is rewritten about once a second.
  for (const int ms : {60, 500, 1200, 1900}) {
    const TempDir dir;
    const std::string junit = dir.file("junit.xml");
    const std::string read = killed_run(junit, std::chrono::milliseconds(ms));
    expect_counts_agree(read, std::to_string(ms) + " ms");
    const std::regex tests("elements tests=(\\d+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(read, m, tests)) << read;
    const int finished = std::stoi(m[1].str());
    EXPECT_LE(finished * 200, ms) << "only finished tests are in the file";
    if (ms >= 1900) {
      EXPECT_GT(finished, 0) << "the file was rewritten after tests finished";
    }
    // The tests finished in order: the file holds the first ones.
    const std::string document = read_file(junit);
    for (int i = 0; i < finished; ++i) {
      const std::string name = "name=\"paced_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\"";
      EXPECT_NE(document.find(name), std::string::npos) << name << " after " << ms << " ms";
    }
    // The next run at the path takes over what the killed one left (its
    // hidden replicas) and leaves nothing but its document.
    const Finished next = run(kPacedFixture, {"--exact", "paced_00"}, {{"QEL_TEST_REPORT", "junit:" + junit}});
    EXPECT_TRUE(next.exited_with(0)) << next.err;
    EXPECT_NE(read_file(junit).find("name=\"paced_00\""), std::string::npos);
    EXPECT_NE(::access(dir.file(".junit.xml.replica-a").c_str(), F_OK), 0);
    EXPECT_NE(::access(dir.file(".junit.xml.replica-b").c_str(), F_OK), 0);
  }
}

// A failed event of some 60 MB (20 MiB of captured output, escaped, all of
// it kept), the
// run killed (or ended by SIGTERM) while it is written, at a later point each
// round: once the guard let go of the file, it holds whole lines only, and
// the torn one is gone.
TEST(ReportFiles, AJsonEventTornByTheEndOfTheRunIsCutAwayWhole) {
  if (!runner::testing_support::peer_available("jq")) GTEST_SKIP() << "jq is not installed";
  int cut = 0;
  for (const int signal : {SIGKILL, SIGTERM}) {
    for (const off_t kill_at : {off_t{64} << 10, off_t{8} << 20, off_t{24} << 20}) {
      const TempDir dir;
      const std::string json = dir.file("report.json");
      const pid_t pid = spawn_quiet({kReportFixture, "--exact", "fails_with_hostile_output"},
                                    {"QEL_TEST_REPORT=json:" + json, "QEL_TEST_REPORT_LOG_LIMIT=0", "REPORT_FIXTURE_EXTRA_MIB=20"});
      ASSERT_GT(pid, 0);
      // Hang guard: a minute for the event to reach the size.
      struct stat st {};
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while ((::stat(json.c_str(), &st) != 0 || st.st_size < kill_at) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      ::kill(pid, signal);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      const off_t at_kill = ::stat(json.c_str(), &st) == 0 ? st.st_size : 0;
      // The guard holds the file's lock until it is done with it.
      const int fd = ::open(json.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      for (int waited = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0 && waited < 60000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fd);
      expect_json_file(json, std::string(sigabbrev_np(signal)) + " at " + std::to_string(at_kill) + " bytes");
      cut += static_cast<off_t>(read_file(json).size()) < at_kill;
    }
  }
  EXPECT_GT(cut, 0) << "no round ended the run within the event";
}

TEST(ReportFiles, SigtermCompletesTheFileWithTheRunningTestsFirst) {
  if (!runner::testing_support::peer_available("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  // Two runners that sleep once they have said so; the third test waits its turn.
  const ChattyRunners runners;
  const std::string junit = runners.file("junit.xml");
  const std::string ready = runners.file("ready");
  const pid_t pid = spawn_quiet({kSuite, "--ignored", "--test-threads", "2", "--exact",
                                 "generated_compute_exchange_graph_runs_end_to_end",
                                 "generated_host_exchange_graph_runs_end_to_end",
                                 "generated_remote_tile_d2h_runs_end_to_end"},
                                {"QEL_TEST_REPORT=junit:" + junit, "QEL_RUNNER_DIR=" + runners.file(""),
                                 "CHATTY_READY=" + ready, "CHATTY_SLEEP_MS=120000"});
  ASSERT_GT(pid, 0);
  // Hang guard: a minute for both runners to start.
  for (int waited = 0; read_file(ready) != "ready\nready\n" && waited < 60000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  const auto query = [&](const std::string& xpath) {
    return command_output("xmllint --xpath '" + xpath + "' " + junit);
  };
  EXPECT_EQ(query("count(//testcase/error[@message=\"interrupted by signal 15 (SIGTERM)\"])"), "2\n")
      << read_file(junit);
  EXPECT_EQ(query("count(//testcase)"), "2\n");
  EXPECT_EQ(query("string(//testsuite/@errors)"), "2\n");
  if (!reader_missing()) {
    const std::string read = read_junit_file(junit, "after SIGTERM");
    expect_counts_agree(read, "after SIGTERM");
    // The reason as the element's text too, which some readers show alone.
    const std::string reason = "message interrupted by signal 15 (SIGTERM)\ntext interrupted by signal 15 (SIGTERM)\n";
    EXPECT_NE(read.find("error generated_compute_exchange_graph_runs_end_to_end\n" + reason), std::string::npos) << read;
    EXPECT_NE(read.find("error generated_host_exchange_graph_runs_end_to_end\n" + reason), std::string::npos) << read;
  }
}

TEST(ReportFiles, MalformedSettingStopsBeforeAnyTest) {
  const struct {
    const char* value;
    const char* why;
  } rows[] = {
      {"xml:report.xml", "an unknown kind"},
      {"junit:a.xml,junit:b.xml", "a kind twice"},
      {"junit:", "an empty path"},
      {"junit:a.xml,", "an empty item"},
      {"report.xml", "no kind"},
      {"json:same,junit:same", "one path for both"},
      {"trace:a.json,trace:b.json", "the timeline twice"},
      {"junit:same,trace:same", "one path for the JUnit file and the timeline"},
  };
  for (const auto& row : rows) {
    const Finished f = run(kSuite, {}, {{"QEL_TEST_REPORT", row.value}});
    EXPECT_TRUE(f.exited_with(101)) << row.why;
    EXPECT_EQ(f.out, "") << row.why;
    EXPECT_NE(f.err.find(std::string("QEL_TEST_REPORT is `") + row.value + "`"), std::string::npos)
        << row.why << ": " << f.err;
    EXPECT_NE(f.err.find("panicked at"), std::string::npos) << row.why << ": a failure report";
  }
}

TEST(ReportFiles, AFileThatCannotBeCreatedStopsBeforeAnyTest) {
  const TempDir dir;
  const std::string blocker = dir.write("not_a_directory", "");
  for (const std::string& value : {"junit:" + blocker + "/junit.xml", "json:" + blocker + "/events.json",
                                   "trace:" + blocker + "/run.trace.json"}) {
    const Finished f = run(kSuite, {}, {{"QEL_TEST_REPORT", value}});
    EXPECT_TRUE(f.exited_with(101)) << value;
    EXPECT_EQ(f.out, "") << value;
    const std::string path = value.substr(value.find(':') + 1);
    EXPECT_EQ(f.err, "error: cannot create report file \"" + path + "\": Not a directory (os error 20)\n");
  }
  // The other files of the setting keep what they held.
  const std::string json = dir.write("kept.json", "an earlier run's events\n");
  const std::string junit = dir.write("kept.xml", "an earlier run's document\n");
  const Finished f = run(kSuite, {}, {{"QEL_TEST_REPORT", "json:" + json + ",junit:" + junit + ",trace:" + blocker +
                                                              "/run.trace.json"}});
  EXPECT_TRUE(f.exited_with(101)) << f.err;
  EXPECT_EQ(read_file(json), "an earlier run's events\n");
  EXPECT_EQ(read_file(junit), "an earlier run's document\n");
}

}  // namespace
}  // namespace blackbox
