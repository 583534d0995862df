// six_noop_catalogue.cpp - six tests that do nothing, linked as the suite is: what a soak
// (QEL_TEST_REPEAT) costs the runner pass after pass, and nothing else.
#include <string>

#include "runner/driver.h"

int main(int argc, char** argv) {
  return runner::catalogue_main(argc, argv, [] {
    static runner::TestEntry entries[6];
    static const runner::TestEntry* table[6];
    for (int i = 0; i < 6; ++i) {
      entries[i] =
          runner::catalogue_entry("noop_" + std::to_string(i + 1), "bench/soak/six_noop_catalogue.cpp", 1, 1,
                                  runner::TestKind::Unit, runner::TestBody::plain([] { return runner::BodyResult(); }));
      table[i] = &entries[i];
    }
    return runner::TestCatalogue(table);
  });
}
