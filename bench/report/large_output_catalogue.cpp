// large_output_catalogue.cpp - one test that captures BENCH_OUTPUT_MB (default 100) MiB of hard text for
// the machine-readable reports (blank lines, control bytes, CDATA ends,
// processing-instruction starts, carriage returns, invalid UTF-8) and then
// fails, so that every report format writes all of it: the cost of a report
// of large captured output, in time and peak memory.
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/report/hard_text.h"
#include "runner/driver.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/startup.h"

namespace {

runner::BodyResult prints_a_lot() {
  const char* mib_text = std::getenv("BENCH_OUTPUT_MB");
  const std::size_t mib = mib_text != nullptr ? std::strtoul(mib_text, nullptr, 10) : 100;
  const std::string chunk = bench_report::hard_mebibyte();
  for (std::size_t i = 0; i < mib; ++i) std::cout << chunk;
  std::cout.flush();
  runner::fail("printed a lot");
}

}  // namespace

int main(int argc, char** argv) {
  runner::start_up(argc, argv);
  static runner::TestEntry entry;
  entry.desc.name = "prints_a_lot";
  entry.desc.source_file = "bench/report/large_output_catalogue.cpp";
  entry.desc.kind = runner::TestKind::Integration;
  entry.body = runner::TestBody::plain(prints_a_lot);
  static const runner::TestEntry* const table[] = {&entry};
  return runner::run_entry_point([] { runner::run_static_catalogue(table); });
}
