// run_description.cpp - the properties that name a run.
#include "runner/run_description.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "runner/runtime/orphan_guard.h"

namespace runner {

bool secret_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kWords = {"TOKEN", "SECRET",     "PASSWORD",    "PASSWD",
                                                             "KEY",   "CREDENTIAL", "CREDENTIALS", "PRIVATE"};
  while (!name.empty()) {
    const std::size_t end = std::min(name.find('_'), name.size());
    const std::string_view word = name.substr(0, end);
    const bool secret = std::any_of(kWords.begin(), kWords.end(), [&](std::string_view known) {
      return std::equal(word.begin(), word.end(), known.begin(), known.end(),
                        [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    });
    if (secret) return true;
    name.remove_prefix(std::min(end + 1, name.size()));
  }
  return false;
}

RunProperties run_properties(const RunSettings& settings, const Environment& env) {
  RunProperties properties = {{"qel.host", host_name()}, {"qel.kernel_release", kernel_release()}};
  for (RunProperty& property : suite_properties()) properties.push_back(std::move(property));
  if (settings.shard) {
    properties.push_back({"qel.shard.index", std::to_string(settings.shard->index)});
    properties.push_back({"qel.shard.total", std::to_string(settings.shard->total)});
  }
  for (auto& [name, value] : env.with_prefix("QEL_")) {
    if (name == kDescendantsMarkVar) continue;
    properties.push_back({"qel.env." + name, secret_name(name) ? std::string(kHiddenValue) : std::move(value)});
  }
  return properties;
}

}  // namespace runner
