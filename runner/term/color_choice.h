// color_choice.h - whether a report colours, and the sink it colours through.
//
// The whole decision lives here: `--color`, NO_COLOR, whether standard output
// is a terminal and capture is on, and the terminal description. Colour is
// cosmetic: when it was asked for automatically, a description that is found
// but cannot be read, or whose colour or reset sequence cannot be expanded,
// gives plain output and a warning instead of a failed run.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "runner/runtime/byte_sink.h"
#include "runner/runtime/environment.h"
#include "runner/settings.h"
#include "runner/term/terminal.h"
#include "runner/term/terminal_sink.h"

namespace runner {

/// Always: true; Never: false; Auto: capture on, standard output a terminal
/// and NO_COLOR unset or empty.
bool want_color(ColorMode mode, bool no_capture, bool stdout_is_tty, const Environment& env);

/// What a report's colour depends on.
struct ReportColorRequest {
  ColorMode mode = ColorMode::Auto;
  bool no_capture = false;
  bool stdout_is_tty = false;
  /// A report for machines (JSON, JUnit) never colours automatically, so
  /// it needs no description to warn about.
  bool machine_format = false;
  /// Every colour the report may ask for.
  std::span<const unsigned> colors;
};

/// The sink a report colours through, over `out`, when colour is wanted
/// (want_color) and a description is found; nothing for plain output. With
/// Always the description is taken as it is (a failing sequence fails the
/// report's write); with Auto it is checked first as open_auto_color_terminal
/// does, and its warning is written to `warnings`.
std::optional<TerminalSink> open_report_color_sink(const ReportColorRequest& request, const Environment& env,
                                                   ByteSink& out, ByteSink& warnings);

/// The terminal automatic colour writes through, or the reason it has none.
struct AutoColorTerminal {
  std::optional<TerminalOutput> terminal;
  /// One line with its line feed when a description was found but is
  /// unusable; empty otherwise (no TERM, no file: plain output, silently).
  std::string warning;
};

/// The TerminalOutput over `out` that open_described_terminal gives, once every
/// sequence the reports can ask of it expands: set_foreground of each of
/// `colors`, then reset_style. A description file that is found but cannot
/// be read or parsed, or a sequence that fails to expand, gives no terminal
/// and a warning naming TERM and the failure.
AutoColorTerminal open_auto_color_terminal(const Environment& env, ByteSink& out, std::span<const unsigned> colors);

/// The failure text of the first sequence that cannot be expanded, in the
/// order above ("setaf 2: stack is empty", "reset: ..."), or nothing.
std::optional<std::string> first_expansion_failure(const TerminalDescription& desc, std::span<const unsigned> colors);

}  // namespace runner
