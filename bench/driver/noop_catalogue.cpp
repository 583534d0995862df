// noop_catalogue.cpp - a catalogue of BENCH_TESTS (default 10000) tests that do nothing, run
// through the runner exactly as the suite is: the runner's cost per test.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/driver.h"

// The table of BENCH_TESTS tests, built once.
runner::TestCatalogue noop_catalogue() {
  const char* count_text = std::getenv("BENCH_TESTS");
  const std::size_t count = count_text != nullptr ? std::strtoul(count_text, nullptr, 10) : 10000;
  static std::vector<runner::TestEntry> entries(count);
  static std::vector<const runner::TestEntry*> table;
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "noop_%05zu", i);
    entries[i] = runner::catalogue_entry(name, "bench/driver/noop_catalogue.cpp", 1, 1, runner::TestKind::Unit,
                                         runner::TestBody::plain([] { return runner::BodyResult(); }));
    table.push_back(&entries[i]);
  }
  return table;
}

int main(int argc, char** argv) { return runner::catalogue_main(argc, argv, noop_catalogue); }
