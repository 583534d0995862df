// junit_file_bench.cpp - what keeping the JUnit report file whole costs a run whose document grows large.
//
//   target/release/bench/report/junit_file_bench [DIR [TESTS [KIB [PACE_US]]]]
//
// Feeds TESTS (default 2000) results, each with KIB (default 256) KiB of
// captured log, into the JUnit report file in DIR (default: a new directory in
// /tmp), one after the other as the driver's thread hands them on, PACE_US
// (default 0) microseconds apart; so the document grows to TESTS * KIB KiB.
// Prints, for the default rewrite interval and for a file published only at
// the start and the end (the least a whole document can cost), the wall time
// from the run's start to its final document, how long the results waited
// in the report (its start and result calls for one test: the median, the
// 99th percentile and the longest), how many documents were published
// while the results came (the final one aside), and
// the document's size.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runner/report/junit_ci.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A runner's log lines, `size` bytes of them.
std::string log_of(std::size_t size) {
  std::string text;
  for (std::size_t step = 0; text.size() < size; ++step) {
    text += "step " + std::to_string(step) + ": tile " + std::to_string(step % 1472) + " exchanged " +
            std::to_string(step * 2048 % 65536) + " bytes\n";
  }
  text.resize(size);
  return text;
}

struct Figures {
  double wall_ms = 0;
  double median_ms = 0;
  double p99_ms = 0;
  double longest_ms = 0;
  std::uintmax_t size = 0;
  std::size_t published = 0;
};

// Counts the documents published at `path` while it runs: each publication
// renames a file over the path, which its directory reports.
class PublicationWatch {
 public:
  explicit PublicationWatch(const std::string& path)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(path.substr(path.rfind('/') + 1)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, path.substr(0, path.rfind('/')).c_str(), IN_MOVED_TO);
    thread_ = std::thread([this] { watch(); });
  }
  std::size_t stop() {
    stopping_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
    return seen_;
  }

 private:
  void watch() {
    alignas(inotify_event) char buffer[4096];
    while (!stopping_) {
      const ssize_t n = fd_ < 0 ? -1 : ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  int fd_;
  std::string name_;
  std::atomic<bool> stopping_{false};
  std::size_t seen_ = 0;
  std::thread thread_;
};

Figures one_run(const std::string& path, std::size_t tests, const std::string& log, std::chrono::microseconds pace,
                std::chrono::milliseconds interval) {
  runner::JunitFileOptions options;
  options.suite_name = "junit_file_bench";
  options.hostname = "bench";
  options.rewrite_interval = interval;
  auto created = runner::JunitFileReport::create(path, options);
  if (!created) {
    std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), created.error().display().c_str());
    std::exit(1);
  }
  runner::JunitFileReport& report = *created.value();
  runner::RunState state;
  std::vector<double> waits;
  waits.reserve(tests);
  const Clock::time_point start = Clock::now();
  PublicationWatch watch(path);
  (void)report.on_run_start(tests, std::nullopt);
  for (std::size_t i = 0; i < tests; ++i) {
    runner::TestDescriptor desc;
    desc.name = "test_" + std::to_string(i);
    desc.source_file = "bench/report/junit_file_bench.cpp";
    desc.start_line = i + 1;
    const runner::TestOutcome outcome = i % 4 == 3 ? runner::TestOutcome::failed("failed") : runner::TestOutcome::ok();
    const Clock::time_point before = Clock::now();
    (void)report.on_test_start(desc);
    if (!report.on_test_result(desc, outcome, std::nullopt, log, state)) {
      std::fprintf(stderr, "writing %s failed\n", path.c_str());
      std::exit(1);
    }
    waits.push_back(ms(Clock::now() - before));
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
  }
  Figures figures;
  figures.published = watch.stop();
  (void)report.on_run_finish(state);
  figures.wall_ms = ms(Clock::now() - start);
  std::sort(waits.begin(), waits.end());
  if (!waits.empty()) {
    figures.median_ms = waits[waits.size() / 2];
    figures.p99_ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    figures.longest_ms = waits.back();
  }
  figures.size = std::filesystem::file_size(path);
  return figures;
}

void print(const char* what, const Figures& f) {
  std::printf("%-28s %7.0f ms wall  waits: median %6.3f ms, p99 %6.3f ms, longest %7.1f ms  %3zu published  %5ju MiB\n",
              what, f.wall_ms, f.median_ms, f.p99_ms, f.longest_ms, f.published, f.size >> 20);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "";
  const std::size_t tests = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  const std::size_t kib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256;
  const std::chrono::microseconds pace(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0);
  bool own_dir = false;
  if (dir.empty()) {
    char pattern[] = "/tmp/junit_file_bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    dir = pattern;
    own_dir = true;
  }
  const std::string log = log_of(kib << 10);
  std::printf("%zu results of %zu KiB each, %lld us apart, in %s\n", tests, kib, static_cast<long long>(pace.count()),
              dir.c_str());
  print("rewritten as it grows", one_run(dir + "/rewritten.xml", tests, log, pace, std::chrono::milliseconds(1000)));
  print("published at start and end", one_run(dir + "/ends.xml", tests, log, pace, std::chrono::hours(24)));
  if (own_dir) std::filesystem::remove_all(dir);
  return 0;
}
