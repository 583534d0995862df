// file_lock_test.cpp - the exclusive file lock: taking turns, and the files it
// cannot lock.
#include "runner/runtime/file_lock.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runner/runtime/temp_dir_test_support.h"

namespace runner {
namespace {

using testing_support::TempDir;

TEST(ExclusiveFileLock, ASecondTakerWaitsUntilTheFirstLetsGo) {
  TempDir tmp;
  const std::string path = tmp.file("card.lock");
  IoResult<std::unique_ptr<ExclusiveFileLock>> first = ExclusiveFileLock::take(path);
  ASSERT_TRUE(first.ok()) << first.error().debug();
  std::atomic<bool> taken{false};
  std::thread second([&] {
    // Its own open file, so the lock conflicts as another process's would.
    IoResult<std::unique_ptr<ExclusiveFileLock>> lock = ExclusiveFileLock::take(path);
    EXPECT_TRUE(lock.ok()) << lock.error().debug();
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken) << "taken while the first holds it";
  first.value().reset();
  second.join();
  EXPECT_TRUE(taken);
}

TEST(ExclusiveFileLock, AFileThatCannotBeOpenedIsAnError) {
  TempDir tmp;
  struct Case {
    std::string lock;
    std::string debug;
    const char* why;
  } cases[] = {
      {tmp.file("missing/k310.lock"), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }",
       "its directory does not exist"},
      {tmp.path(), "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }", "a directory"},
  };
  for (const Case& c : cases) {
    const IoResult<std::unique_ptr<ExclusiveFileLock>> lock = ExclusiveFileLock::take(c.lock);
    ASSERT_FALSE(lock.ok()) << c.why;
    EXPECT_EQ(lock.error().debug(), c.debug) << c.why;
  }
}

TEST(ExclusiveFileLock, AFifoNamedByMistakeDoesNotHangTheOpen) {
  TempDir tmp;
  const std::string fifo = tmp.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens it: a blocking open would wait for one for ever.
  const IoResult<std::unique_ptr<ExclusiveFileLock>> lock = ExclusiveFileLock::take(fifo);
  EXPECT_TRUE(lock.ok()) << lock.error().debug();
}

}  // namespace
}  // namespace runner
