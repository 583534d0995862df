// thread_floor.cpp - the least a thread per test can cost: for each of BENCH_TESTS (default
// 10000) no-op tests, create a thread with a 2 MiB stack, name it, join it and
// write one line to standard output, with at most argv[1] (default 1) threads
// alive at a time.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

void* run(void* name) {
  pthread_setname_np(pthread_self(), static_cast<const char*>(name));
  return nullptr;
}

void line(std::size_t i) {
  char text[48];
  const int n = std::snprintf(text, sizeof text, "test noop_%05zu ... ok\n", i);
  if (::write(STDOUT_FILENO, text, static_cast<std::size_t>(n)) != n) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const char* count_text = std::getenv("BENCH_TESTS");
  const std::size_t count = count_text != nullptr ? std::strtoul(count_text, nullptr, 10) : 10000;
  const std::size_t workers = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  static char name[] = "noop_test";
  std::deque<std::pair<std::size_t, pthread_t>> alive;
  for (std::size_t i = 0; i < count || !alive.empty();) {
    if (i < count && alive.size() < workers) {
      pthread_t t;
      if (pthread_create(&t, &attr, run, name) != 0) return 1;
      alive.emplace_back(i++, t);
      continue;
    }
    pthread_join(alive.front().second, nullptr);
    line(alive.front().first);
    alive.pop_front();
  }
  return 0;
}
