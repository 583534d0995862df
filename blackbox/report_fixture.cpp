// report_fixture.cpp - a catalogue whose tests give the machine-readable reports hard material:
// captured output with control characters, CDATA terminators, carriage
// returns and invalid UTF-8; a name and an ignore reason full of markup; a
// test over its time limit; and one that fails with a message of its own.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "runner/catalogue.h"
#include "runner/driver.h"
#include "runner/runtime/failure.h"

namespace {

const std::string kHostile = std::string("\x1b[31mred\x1b[0m ]]> <?pi?> & \"q\" \\ \t\r\n\nnul") + '\0' +
                             " bell\x07 bad\xFF\xFE end\n";

void print_hostile() { std::cout << kHostile << std::flush; }

runner::BodyResult fails_with_hostile_output() {
  print_hostile();
  // REPORT_FIXTURE_EXTRA_MIB more mebibytes of it, for the cost of a large capture.
  if (const char* extra = std::getenv("REPORT_FIXTURE_EXTRA_MIB")) {
    std::string mebibyte;
    while (mebibyte.size() < (std::size_t{1} << 20)) mebibyte += kHostile;
    mebibyte.resize(std::size_t{1} << 20);
    for (unsigned long i = std::strtoul(extra, nullptr, 10); i > 0; --i) std::cout << mebibyte;
    std::cout.flush();
  }
  runner::fail_at("failed after hostile output", runner::SourcePos{"blackbox/report_fixture.cpp", 20, 3});
}

runner::BodyResult passes_with_hostile_output() {
  print_hostile();
  return {};
}

runner::BodyResult passes_too_slowly() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return {};
}

runner::BodyResult passes() { return {}; }

runner::TestEntry entry(std::string name, runner::BodyResult (*body)()) {
  return runner::catalogue_entry(std::move(name), "blackbox/report_fixture.cpp", 1, 1, runner::TestKind::Integration,
                                 runner::TestBody::plain(body));
}

runner::TestEntry ignored_entry() {
  runner::TestEntry e = entry("ignored_with_hostile_reason", passes);
  e.desc.ignore = true;
  e.desc.ignore_message = "reason with \"quotes\" <b>&</b>\n\x1b[1m\xC3";
  return e;
}

runner::TestEntry should_fail_entry() {
  runner::TestEntry e = entry("should_fail_but_passes", passes);
  e.desc.expect_failure = runner::ExpectFailure::yes();
  return e;
}

runner::TestCatalogue catalogue() {
  // In byte order of the names, as every catalogue is.
  static const runner::TestEntry entries[] = {
      entry("fails_with_hostile_output", fails_with_hostile_output),
      ignored_entry(),
      entry("name with \"quotes\" & <markup>", passes_with_hostile_output),
      entry("passes_too_slowly", passes_too_slowly),
      should_fail_entry(),
  };
  static const auto table = runner::catalogue_of(entries);
  return table;
}

}  // namespace

int main(int argc, char** argv) { return runner::catalogue_main(argc, argv, catalogue); }
