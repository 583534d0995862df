// card_pool_test.cpp - the machine's cards: their ids, the settings that
// name them, taking them in order, passing over those a retried test failed
// on, waiting for one given back here or by another process, and what a
// test and its runners see of its card.
#include "tests/card_pool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "runner/runtime/environment.h"
#include "runner/runtime/temp_dir_test_support.h"
#include "runner/runtime/test_scope.h"
#include "tests/launch.h"
#include "tests/test_support.h"

namespace suite {
namespace {

using runner::testing_support::TempDir;

TEST(CardList, TakesCardIdsSeparatedByCommas) {
  const struct {
    const char* list;
    std::optional<std::vector<std::string>> cards;
  } cases[] = {
      {"0", std::vector<std::string>{"0"}},
      {"0,1,2,3", std::vector<std::string>{"0", "1", "2", "3"}},
      {"k310-a.1,K310_B", std::vector<std::string>{"k310-a.1", "K310_B"}},
      {"abcdefghijklmnopqrstuvwxyz012345", std::vector<std::string>{"abcdefghijklmnopqrstuvwxyz012345"}},
      {"abcdefghijklmnopqrstuvwxyz0123456", std::nullopt},  // 33 characters
      {"", std::nullopt},
      {"0,", std::nullopt},
      {",0", std::nullopt},
      {"0,,1", std::nullopt},
      {"0,1,0", std::nullopt},  // repeated
      {"0 ,1", std::nullopt},
      {"a/b", std::nullopt},
      {"..", std::vector<std::string>{".."}},  // a file name k310-...lock, never a path
      {"caf\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_card_list(c.list), c.cards) << c.list;
}

// The pool's cards from these settings, or the failure text.
std::string pool_or_failure(std::vector<std::pair<std::string, std::string>> vars) {
  runner::MapEnvironment env;
  for (const auto& [name, value] : vars) env.set(name, value);
  const SuiteSettings settings = read_suite_settings(env);
  std::optional<std::vector<std::string>> cards;
  const testing::BodyRun run = testing::run_captured([&] {
    check_suite_settings(settings);
    cards = pool_cards(settings);
  });
  if (run.failure) return "failure: " + *run.failure;
  if (!cards) return "no pool";
  std::string joined;
  for (const std::string& id : *cards) joined += (joined.empty() ? "" : " ") + id;
  return joined;
}

TEST(CardPoolSettings, APoolFromTheListOrFromCtestsAllocation) {
  const struct {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string expected;
  } cases[] = {
      {{}, "no pool"},
      {{{"QEL_K310_CARDS", "0,1"}}, "0 1"},
      {{{"QEL_K310_CARDS", "0,1"}, {"QEL_K310_LOCK_DIR", "/tmp/locks"}}, "0 1"},
      {{{"CTEST_RESOURCE_GROUP_COUNT", "1"},
        {"CTEST_RESOURCE_GROUP_0", "k310"},
        {"CTEST_RESOURCE_GROUP_0_K310", "id:2,slots:1"}},
       "2"},
      // CTest's allocation is the test's own: it wins over the machine's list.
      {{{"QEL_K310_CARDS", "0,1,2,3"},
        {"CTEST_RESOURCE_GROUP_COUNT", "1"},
        {"CTEST_RESOURCE_GROUP_0", "k310"},
        {"CTEST_RESOURCE_GROUP_0_K310", "id:3,slots:1"}},
       "3"},
      {{{"CTEST_RESOURCE_GROUP_COUNT", "1"}, {"CTEST_RESOURCE_GROUP_0", "gpus"}}, "no pool"},
      {{{"QEL_K310_CARDS", "0,0"}},
       "failure: QEL_K310_CARDS is `0,0`, should be card ids separated by commas, each 1 to 32 letters, digits, "
       "`.`, `_` or `-`, none twice."},
      {{{"QEL_K310_CARDS", ""}},
       "failure: QEL_K310_CARDS is ``, should be card ids separated by commas, each 1 to 32 letters, digits, "
       "`.`, `_` or `-`, none twice."},
      {{{"QEL_K310_CARDS", "0"}, {"QEL_K310_LOCK_DIR", "locks"}},
       "failure: QEL_K310_LOCK_DIR is `locks`, should be an absolute path."},
      {{{"QEL_K310_CARDS", "0,1"}, {"QEL_K310_LOCK", "/run/lock/k310.lock"}},
       "failure: QEL_K310_LOCK is `/run/lock/k310.lock` and QEL_K310_CARDS is `0,1`: a pool of cards takes the "
       "place of the one lock, set one of them, not both."},
      {{{"CTEST_RESOURCE_GROUP_COUNT", "1"},
        {"CTEST_RESOURCE_GROUP_0", "k310"},
        {"CTEST_RESOURCE_GROUP_0_K310", "id:a/b,slots:1"}},
       "failure: CTEST_RESOURCE_GROUP_0_K310 is `id:a/b,slots:1`, should be `id:{card},slots:{count}`, as CTest "
       "allocates a `k310` resource."},
      {{{"CTEST_RESOURCE_GROUP_COUNT", "one"}}, "failure: CTEST_RESOURCE_GROUP_COUNT is `one`, should be a number."},
  };
  for (const auto& c : cases) EXPECT_EQ(pool_or_failure(c.vars), c.expected);
}

TEST(CardPool, TakesTheFirstFreeCardInListOrder) {
  const TempDir dir;
  CardPool pool({"b", "a", "c"}, dir.file(""));
  auto first = pool.take();
  auto second = pool.take();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value()->id(), "b");
  EXPECT_EQ(second.value()->id(), "a");
  EXPECT_EQ(::access(dir.file("k310-b.lock").c_str(), F_OK), 0) << "the lock file is created";
  first.value().reset();  // given back: the first in order again
  auto third = pool.take();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value()->id(), "b");
}

TEST(CardPool, WaitsForACardGivenBackHereOrByAnotherProcess) {
  const TempDir dir;
  CardPool pool({"0"}, dir.file(""));
  {
    auto held = pool.take();
    ASSERT_TRUE(held.ok());
    auto waiter = std::async(std::launch::async, [&] { return pool.take(); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the card is taken";
    held.value().reset();
    auto got = waiter.get();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value()->id(), "0");
  }
  // Another process's lock: an open file of its own holds it just the same.
  const int other = ::open(dir.file("k310-0.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  auto waiter = std::async(std::launch::async, [&] { return pool.take(); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "locked elsewhere";
  ::close(other);
  auto got = waiter.get();
  ASSERT_TRUE(got.ok());
}

// A retried test passes over the cards it failed on while the pool has
// another, in the pool's order; when it failed on all of them it may take
// any again. Ids the pool does not have change nothing.
TEST(CardPool, TakeAvoidingPrefersACardNotAvoided) {
  using Cards = std::vector<std::string>;
  const struct {
    Cards avoid;
    std::string taken;
    const char* why;
  } cases[] = {
      {{}, "0", "nothing to avoid: the first"},
      {{"0"}, "1", "the first not avoided"},
      {{"1", "0"}, "2", "in the pool's order, whatever the order avoided"},
      {{"0", "1", "2"}, "0", "every card avoided: the first again"},
      {{"0", "0", "1", "2"}, "0", "every card avoided, one twice"},
      {{"9"}, "0", "an id of no card"},
      {{"0", "1", "9"}, "2", "an id of no card among them"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    CardPool pool({"0", "1", "2"}, dir.file(""));
    auto taken = pool.take(c.avoid);
    ASSERT_TRUE(taken.ok()) << c.why;
    EXPECT_EQ(taken.value()->id(), c.taken) << c.why;
  }
}

// A card not avoided that is busy, here or in another process, is waited
// for: a free card the test failed on is not taken meanwhile.
TEST(CardPool, TakeAvoidingWaitsForABusyCardRatherThanTakeAnAvoidedOne) {
  for (const bool elsewhere : {false, true}) {
    const TempDir dir;
    CardPool pool({"0", "1"}, dir.file(""));
    std::unique_ptr<Card> here;
    int other = -1;
    if (elsewhere) {
      other = ::open(dir.file("k310-1.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(::flock(other, LOCK_EX), 0);
    } else {
      auto first = pool.take({"0"});
      ASSERT_TRUE(first.ok());
      ASSERT_EQ(first.value()->id(), "1");
      here = std::move(first.value());
    }
    auto waiter = std::async(std::launch::async, [&] { return pool.take({"0"}); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "card 0 is free, but avoided; elsewhere " << elsewhere;
    if (elsewhere) {
      ::close(other);
    } else {
      here.reset();
    }
    auto got = waiter.get();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value()->id(), "1") << "elsewhere " << elsewhere;
  }
}

// With every card avoided, it waits for whichever is given back first.
TEST(CardPool, TakeAvoidingEveryCardWaitsForAnyCard) {
  const TempDir dir;
  CardPool pool({"0", "1"}, dir.file(""));
  auto zero = pool.take();
  auto one = pool.take();
  ASSERT_TRUE(zero.ok() && one.ok());
  auto waiter = std::async(std::launch::async, [&] { return pool.take({"0", "1"}); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "both taken";
  one.value().reset();
  auto got = waiter.get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value()->id(), "1");
}

// A test's first launch takes its card avoiding the cards of the test's
// failed tries (its scope's), and the test's reports name that card.
TEST(CardPool, ALaunchInARetriedTestTakesACardItHasNotFailedOn) {
  const TempDir dir;
  LaunchControl control;
  control.pool = std::make_shared<CardPool>(std::vector<std::string>{"0", "1"}, dir.file(""));
  using Cards = std::vector<std::string>;
  const std::pair<Cards, std::string> cases[] = {{{}, "0"}, {{"0"}, "1"}, {{"0", "1"}, "0"}};
  for (const auto& [avoid, expected] : cases) {
    std::optional<std::string> card;
    {
      runner::TestScope scope(avoid);
      const RunnerLaunch launch{"/bin/true", {}, "true", "true failed with {}", {1, 2}, {3, 4}};
      const runner::IoResult<RunnerExit> exit = launch_and_wait(launch, control);
      ASSERT_TRUE(exit.ok()) << exit.error().debug();
      card = scope.card();
    }
    EXPECT_EQ(card, expected) << avoid.size() << " avoided";
  }
}

TEST(CardPool, ALockFileThatCannotBeOpenedIsAnError) {
  const TempDir dir;
  // A symbolic link planted where a lock file goes is never followed.
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("k310-0.lock").c_str()), 0);
  CardPool planted({"0"}, dir.file(""));
  auto taken = planted.take();
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().os_code(), ELOOP);
  EXPECT_NE(::access(dir.file("elsewhere").c_str(), F_OK), 0) << "nothing created through the link";
  CardPool missing({"0"}, dir.file("no/such/folder"));
  auto none = missing.take();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().os_code(), ENOENT);
}

}  // namespace
}  // namespace suite
