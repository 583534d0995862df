// environment.h - reading settings from the environment through an interface.
//
// Settings code takes an `Environment&` so tests can pass a fixed map instead
// of touching the process's own environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/runtime/utf8.h"

namespace runner {

class Environment {
 public:
  virtual ~Environment() = default;
  /// The raw bytes of the variable, or nothing when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  /// The variable when it is set and valid UTF-8; nothing otherwise.
  std::optional<std::string> get_text(std::string_view name) const;
  /// Every variable whose name starts with `prefix`, name and raw value,
  /// in byte order of the names.
  virtual std::vector<std::pair<std::string, std::string>> with_prefix(std::string_view prefix) const = 0;
};

/// The process's environment (getenv).
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  std::vector<std::pair<std::string, std::string>> with_prefix(std::string_view prefix) const override;
};

/// The process environment, shared.
const Environment& process_environment();

/// A fixed set of variables, for tests.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars)
      : vars_(vars) {}
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(const std::string& name) { vars_.erase(name); }
  std::optional<std::string> get(std::string_view name) const override;
  std::vector<std::pair<std::string, std::string>> with_prefix(std::string_view prefix) const override;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace runner
