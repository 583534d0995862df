// terminal.h - standard output with a terminal description that can colour words.
//
// A TerminalOutput writes through a ByteSink and produces the colour and reset
// sequences of its description. It is built once, when the console report is,
// and used only by the thread that writes the report.
#pragma once

#include <optional>
#include <string_view>

#include "runner/runtime/byte_sink.h"
#include "runner/runtime/environment.h"
#include "runner/runtime/io_error.h"
#include "runner/term/description.h"

namespace runner {

class TerminalOutput {
 public:
  /// `out` must outlive the TerminalOutput.
  explicit TerminalOutput(TerminalDescription description, ByteSink& out = stdout_sink());

  /// The number of colours: the description's "colors" when it has both
  /// "setaf" and "setab" (0 without "colors"), else 0.
  unsigned color_count() const { return color_count_; }
  const TerminalDescription& description() const { return description_; }

  /// Selects foreground `color` (0-7 standard, 8-15 bright; a bright colour
  /// the terminal lacks falls back to its standard form). Returns false and
  /// writes nothing when the terminal cannot show the colour. A capability
  /// that cannot be expanded is an InvalidData error carrying the failure text.
  /// Padding delays ("$<2>") in an expanded capability are never written.
  IoResult<bool> set_foreground(unsigned color);
  /// Resets all attributes with the first of "sgr0", "sgr", "op"; false and
  /// nothing written when the description has none of them. Errors as above.
  IoResult<bool> reset_style();

  /// Passed straight to the underlying sink.
  IoStatus write(std::string_view bytes) { return out_->write(bytes); }
  IoStatus flush() { return out_->flush(); }

 private:
  IoResult<bool> write_expanded(std::string_view capability, std::optional<std::int32_t> param);

  TerminalDescription description_;
  ByteSink* out_;
  unsigned color_count_;
};

/// A TerminalOutput over `out` for the terminal the environment names
/// (load_terminal_description), or nothing when there is no usable
/// description. Does not check whether `out` is a terminal.
std::optional<TerminalOutput> open_described_terminal(const Environment& env, ByteSink& out = stdout_sink());

}  // namespace runner
