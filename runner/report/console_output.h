// console_output.h - where the pretty and terse reports write: standard
// output, with the user's terminal description when one was found.
#pragma once

#include <optional>
#include <string_view>

#include "runner/runtime/byte_sink.h"
#include "runner/runtime/environment.h"
#include "runner/runtime/io_error.h"
#include "runner/term/terminal.h"

namespace runner {

/// Palette colours the console reports use, named by meaning.
namespace colors {
inline constexpr unsigned failed = 1;         // red
inline constexpr unsigned ok = 2;             // green
inline constexpr unsigned ignored = 3;        // yellow
inline constexpr unsigned bench = 6;          // cyan
inline constexpr unsigned time_critical = 1;  // a duration at or over its critical limit
inline constexpr unsigned time_warn = 3;      // at or over its warning limit
}  // namespace colors

/// A console report's output: a TerminalOutput when a description was found
/// (only then can words be coloured), else the plain sink. Every piece written
/// through `write_text` and `write_colored` is flushed at once.
class ConsoleOutput : public ByteSink {
 public:
  /// Plain output when `terminal` is empty. A terminal is expected to write to
  /// the same sink as `out`; all bytes then go through the terminal.
  explicit ConsoleOutput(ByteSink& out, std::optional<TerminalOutput> terminal = std::nullopt)
      : out_(out), terminal_(std::move(terminal)) {}

  /// Writes all of `bytes`, unflushed.
  IoStatus write(std::string_view bytes) override;
  IoStatus flush() override;

  /// Writes `text` and flushes.
  IoStatus write_text(std::string_view text);
  /// With a terminal and `use_color`: sets the foreground colour, writes
  /// `word`, resets the attributes and flushes. Otherwise writes `word` and
  /// flushes. The first error (a colour expansion failure included) stops it.
  IoStatus write_colored(std::string_view word, unsigned color, bool use_color);

  bool has_terminal() const { return terminal_.has_value(); }

 private:
  ByteSink& out_;
  std::optional<TerminalOutput> terminal_;
};

/// The console output over `out` (standard output by default), with a
/// terminal when the environment names a description that can be loaded.
/// Whether `out` is a terminal does not matter here.
ConsoleOutput open_console_output(const Environment& env, ByteSink& out = stdout_sink());

}  // namespace runner
