// soak_fixture.cpp - a catalogue for soaks (QEL_TEST_REPEAT): six tests that pass and one that
// fails in the pass SOAK_FAIL_PASS names (counted from 1), and passes in every other one.
#include <atomic>
#include <cstdlib>
#include <string>

#include "runner/catalogue.h"
#include "runner/driver.h"
#include "runner/runtime/failure.h"

namespace {

runner::BodyResult passes() { return {}; }

// A soak runs its passes in one process: the calls so far are the passes.
runner::BodyResult fails_in_named_pass() {
  static std::atomic<unsigned long> calls{0};
  const unsigned long pass = ++calls;
  const char* named = std::getenv("SOAK_FAIL_PASS");
  if (named != nullptr && std::strtoul(named, nullptr, 10) == pass) {
    runner::fail("rehearsed failure in pass " + std::to_string(pass));
  }
  return {};
}

runner::TestEntry entry(const char* name, runner::BodyResult (*body)()) {
  return runner::catalogue_entry(name, "blackbox/soak_fixture.cpp", 1, 1, runner::TestKind::Integration,
                                 runner::TestBody::plain(body));
}

runner::TestCatalogue catalogue() {
  static const runner::TestEntry entries[] = {
      entry("fails_in_named_pass", fails_in_named_pass),
      entry("steady_1", passes),
      entry("steady_2", passes),
      entry("steady_3", passes),
      entry("steady_4", passes),
      entry("steady_5", passes),
      entry("steady_6", passes),
  };
  static const auto table = runner::catalogue_of(entries);
  return table;
}

}  // namespace

int main(int argc, char** argv) { return runner::catalogue_main(argc, argv, catalogue); }
