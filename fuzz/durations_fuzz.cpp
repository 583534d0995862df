// durations_fuzz.cpp - arbitrary report-file text through the readers of
// QEL_TEST_DURATIONS and QEL_TEST_RERUN (JSON lines and the JUnit document).
//
// Every input must give either durations and outcomes or an error that names
// its line; never both, never a crash. Seeds: fuzz/corpus/durations/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runner/cli/durations_file.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const runner::DurationsParse& parse :
       {runner::parse_durations(input), runner::parse_json_durations(input), runner::parse_junit_durations(input)}) {
    check(parse.error.empty() ||
          (parse.error.rfind("line ", 0) == 0 && parse.durations.known.empty() && parse.outcomes.empty()));
    for (const auto& [name, time] : parse.durations.known) check(time.count() >= 0);
  }
  return 0;
}
