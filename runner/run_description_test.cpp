// run_description_test.cpp - the properties that name a run: their order, the suite's, the shard, the settings.
#include "runner/run_description.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(RunDescription, SecretNamesAreThoseWithASecretsWord) {
  for (const char* name : {"QEL_API_TOKEN", "QEL_SECRET", "QEL_K310_PASSWORD", "QEL_DB_PASSWD", "QEL_SSH_KEY",
                           "QEL_KEY_FILE", "QEL_CREDENTIALS", "QEL_private_url", "qel_token"}) {
    EXPECT_TRUE(secret_name(name)) << name;
  }
  for (const char* name : {"QEL_K310_CARDS", "QEL_RUNNER_DIR", "QEL_TEST_REPORT", "QEL_KEYBOARD", "QEL_MONKEY",
                           "QEL_TOKENS_PER_S", "QEL_", ""}) {
    EXPECT_FALSE(secret_name(name)) << name;
  }
}

TEST(RunDescription, HostKernelSuiteShardThenEverySettingInNameOrder) {
  set_suite_properties([] { return RunProperties{{"suite.revision", "abc"}, {"k310.cards", "0,1"}}; });
  RunSettings settings;
  settings.shard = Shard{4, 1};
  const MapEnvironment env{{"QEL_TEST_THREADS", "2"},     {"QEL_K310_CARDS", "0,1"}, {"QEL_UPLOAD_TOKEN", "s3cr3t"},
                           {"QEL_SUITE_RUN", "123-4.5"},  {"HOME", "/root"},          {"QEL_RUNNER_DIR", "/opt/k310 bin"},
                           {"QEL_TEST_REPORT", "junit:a"}};
  const RunProperties properties = run_properties(settings, env);
  set_suite_properties({});
  const RunProperties expected = {
      {"qel.host", host_name()},
      {"qel.kernel_release", kernel_release()},
      {"suite.revision", "abc"},
      {"k310.cards", "0,1"},
      {"qel.shard.index", "1"},
      {"qel.shard.total", "4"},
      {"qel.env.QEL_K310_CARDS", "0,1"},
      {"qel.env.QEL_RUNNER_DIR", "/opt/k310 bin"},
      {"qel.env.QEL_TEST_REPORT", "junit:a"},
      {"qel.env.QEL_TEST_THREADS", "2"},
      {"qel.env.QEL_UPLOAD_TOKEN", "(hidden)"},
  };
  EXPECT_EQ(properties, expected);
  EXPECT_NE(kernel_release(), "unknown");
  EXPECT_EQ(run_properties(RunSettings(), MapEnvironment()).size(), 2u) << "no suite, shard or setting: host and kernel";
}

TEST(RunDescription, APassAddsItsNumberAndSeed) {
  EXPECT_EQ(pass_properties(std::nullopt, std::nullopt), RunProperties{});
  EXPECT_EQ(pass_properties(2, 18446744073709551615ULL),
            (RunProperties{{"qel.pass", "2"}, {"qel.shuffle_seed", "18446744073709551615"}}));
}

}  // namespace
}  // namespace runner
