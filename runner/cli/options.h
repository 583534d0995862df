// options.h - a generic command-line option parser and its help-text layout.
//
// An OptionTable lists option definitions in registration order. `parse`
// classifies the arguments against it (short groups, long options with an
// attached "=value", the "--" terminator) and returns either the occurrences
// of every option plus the free arguments, or the first ParseFailure.
// `render_options` lays the table out as the option list of a help page.
//
// The parser knows nothing about what any option means.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runner {

/// One option definition. At least one of the two names is non-empty; a short
/// name is one character, a long name at least two.
struct OptionSpec {
  std::string short_name;
  std::string long_name;
  std::string hint;         // the value's placeholder in the help; empty for flags
  std::string description;  // may hold line feeds
  bool takes_value = false;
  bool repeatable = false;

  /// The long name when there is one, else the short name.
  const std::string& primary_name() const { return long_name.empty() ? short_name : long_name; }
};

/// The ordered option definitions. Registering a malformed name is a
/// programming error and stops with a failure stop.
class OptionTable {
 public:
  /// A flag: no value, at most once.
  OptionTable& add_flag(std::string short_name, std::string long_name, std::string description);
  /// An option that carries one value, at most once.
  OptionTable& add_option(std::string short_name, std::string long_name, std::string description,
                          std::string hint);
  /// An option that carries a value and may be given any number of times.
  OptionTable& add_multi_option(std::string short_name, std::string long_name,
                                std::string description, std::string hint);

  const std::vector<OptionSpec>& options() const { return options_; }

  /// Resolves a name: one byte is a short name, anything else a long name.
  /// The option whose primary name matches wins; failing that, an option
  /// that has both names and whose short name matches. Nothing when none does.
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  OptionTable& add(OptionSpec spec);
  std::vector<OptionSpec> options_;
};

/// Why a command line was rejected. `name` is the option as written (without
/// dashes), or the primary name for a repetition.
struct ParseFailure {
  enum class Kind { UnrecognizedOption, MissingValue, UnexpectedValue, RepeatedOption };
  Kind kind;
  std::string name;

  /// The user-facing text, e.g. "Unrecognized option: 'bogus'".
  std::string text() const;
  friend bool operator==(const ParseFailure&, const ParseFailure&) = default;
};

/// The occurrences of every option of a table, and the free arguments.
/// Queries take a name resolved as OptionTable::find; a name that is not in
/// the table is a programming error ("No option '{0}' defined").
class ParsedArguments {
 public:
  /// One occurrence: a value text, or nothing for a flag.
  using Occurrence = std::optional<std::string>;

  ParsedArguments(OptionTable table, std::vector<std::vector<Occurrence>> occurrences,
                  std::vector<std::string> free);

  /// True when the option occurred at least once.
  bool present(std::string_view name) const;
  /// The value of the first occurrence, or nothing when the option did not
  /// occur or its first occurrence has no value.
  std::optional<std::string> value(std::string_view name) const;
  /// Every value of the option, in command-line order.
  std::vector<std::string> values(std::string_view name) const;
  /// The free arguments, in command-line order.
  const std::vector<std::string>& free() const { return free_; }

 private:
  const std::vector<Occurrence>& occurrences(std::string_view name) const;

  OptionTable table_;
  std::vector<std::vector<Occurrence>> occurrences_;  // per option, in table order
  std::vector<std::string> free_;
};

using ParseResult = std::variant<ParsedArguments, ParseFailure>;

/// Parses the arguments that follow the program name. No side effects; the
/// first failure wins, and repetitions are checked only after every argument
/// has been read.
ParseResult parse(const OptionTable& table, const std::vector<std::string>& arguments);

/// The help text: `brief`, "\n\nOptions:\n", one row per option joined by
/// line feeds, and a final line feed. Descriptions start in column 25 and are
/// packed into rows of at most 54 bytes (a longer word stands alone).
std::string render_options(const OptionTable& table, std::string_view brief);

}  // namespace runner
