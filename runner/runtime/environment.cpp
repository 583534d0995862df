// environment.cpp - the process environment and the fixed map for tests.
#include "runner/runtime/environment.h"

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace runner {

std::optional<std::string> Environment::get_text(std::string_view name) const {
  std::optional<std::string> value = get(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::pair<std::string, std::string>> ProcessEnvironment::with_prefix(std::string_view prefix) const {
  std::vector<std::pair<std::string, std::string>> found;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || !text.substr(0, equals).starts_with(prefix)) continue;
    // The first of a name given twice is the one getenv finds.
    const std::string_view name = text.substr(0, equals);
    if (std::any_of(found.begin(), found.end(), [&](const auto& var) { return var.first == name; })) continue;
    found.emplace_back(std::string(name), std::string(text.substr(equals + 1)));
  }
  std::sort(found.begin(), found.end());
  return found;
}

const Environment& process_environment() {
  static const ProcessEnvironment env;
  return env;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::string>> MapEnvironment::with_prefix(std::string_view prefix) const {
  std::vector<std::pair<std::string, std::string>> found;
  for (auto it = vars_.lower_bound(prefix); it != vars_.end() && it->first.starts_with(prefix); ++it) {
    found.emplace_back(it->first, it->second);
  }
  return found;
}

}  // namespace runner
