// byte_sink_test.cpp - tests of the byte sinks: file creation, write errors and the string sink's limit.
#include "runner/runtime/byte_sink.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "runner/runtime/temp_dir_test_support.h"

namespace runner {
namespace {

TEST(FdSink, CreateFileTruncatesWithMode0666LessUmaskAndCloseOnExec) {
  const testing_support::TempDir dir;
  const std::string path = dir.write("log", "old contents that must go");

  const mode_t old_mask = ::umask(022);
  auto sink = FdSink::create_file(path);
  ::umask(old_mask);
  ASSERT_TRUE(sink.ok()) << sink.error().debug();
  ASSERT_TRUE(sink.value()->write("new\n").ok());
  EXPECT_NE(::fcntl(sink.value()->fd(), F_GETFD) & FD_CLOEXEC, 0);
  sink.value().reset();

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream in(path);
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(contents, "new\n");
}

TEST(FdSink, CreateFileInMissingDirectoryIsNotFound) {
  auto sink = FdSink::create_file("/nonexistent-dir-qel/log");
  ASSERT_FALSE(sink.ok());
  EXPECT_EQ(sink.error().kind(), ErrorKind::NotFound);
}

TEST(FdSink, WriteToClosedPipeIsBrokenPipe) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  FdSink sink(fds[1], /*owned=*/true);
  const IoStatus status = sink.write("x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::BrokenPipe);
}

TEST(FdSink, FullNonBlockingPipeWaitsForItsSlowReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  const std::string bytes(1 << 20, 'x');  // sixteen times what the pipe holds
  std::string read_back;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer find the pipe full
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) read_back.append(buffer, static_cast<std::size_t>(n));
  });
  {
    FdSink sink(fds[1], /*owned=*/true);
    const IoStatus status = sink.write(bytes);
    EXPECT_TRUE(status.ok()) << status.error().debug();
  }
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(read_back.size(), bytes.size());
}

TEST(StringSink, FailsOnceTheLimitIsReached) {
  StringSink sink;
  sink.fail_after(4);
  EXPECT_TRUE(sink.write("abc").ok());
  const IoStatus status = sink.write("def");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::BrokenPipe);
  EXPECT_EQ(sink.str(), "abcd");
}

}  // namespace
}  // namespace runner
