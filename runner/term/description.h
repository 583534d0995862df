// description.h - one parsed terminal description and the standard capability names.
//
// A compiled description identifies capabilities by position (the standard
// capability order); the reader stores them under their standard short names,
// so a description is looked up by name: numbers["colors"], strings["setaf"].
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

/// The most capabilities of each kind a description may hold (the sizes of
/// the standard capability lists).
inline constexpr std::size_t kMaxBooleans = 44;
inline constexpr std::size_t kMaxNumbers = 39;
inline constexpr std::size_t kMaxStrings = 414;

struct TerminalDescription {
  /// The terminal's names, as the names section lists them (split at "|").
  std::vector<std::string> names;
  /// Boolean capabilities that are present.
  std::map<std::string, bool, std::less<>> booleans;
  /// Numeric capabilities that are present.
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  /// String capabilities that are present, possibly empty; raw bytes.
  std::map<std::string, std::string, std::less<>> strings;

  friend bool operator==(const TerminalDescription&, const TerminalDescription&) = default;
};

/// The short name of the boolean, number or string capability at `position`
/// in the standard order. `position` must be below kMaxBooleans, kMaxNumbers
/// or kMaxStrings respectively.
std::string_view boolean_name(std::size_t position);
std::string_view number_name(std::size_t position);
std::string_view string_name(std::size_t position);

}  // namespace runner
