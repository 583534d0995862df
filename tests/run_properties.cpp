// run_properties.cpp - the suite's revision, runners and cards as properties of a run.
#include "tests/run_properties.h"

#include "runner/runtime/sha256.h"
#include "suite_revision.h"

namespace suite {

std::string_view suite_revision() { return kSuiteRevision; }

runner::RunProperties run_properties(const SuiteSettings& settings) {
  runner::RunProperties properties = {{"suite.revision", std::string(suite_revision())},
                                      {"suite.runner_dir", runner_directory()}};
  for (const std::string_view program : kRunnerPrograms) {
    const runner::IoResult<std::string> digest = runner::sha256_file_hex(runner_path(program));
    properties.push_back({"suite.runner." + std::string(program) + ".sha256",
                          digest ? digest.value() : "unreadable: " + digest.error().display()});
  }
  if (const std::optional<std::vector<std::string>> cards = pool_cards(settings)) {
    std::string list;
    for (const std::string& card : *cards) list += (list.empty() ? "" : ",") + card;
    properties.push_back({"k310.cards", list});
  }
  return properties;
}

}  // namespace suite
