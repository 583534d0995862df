// color_choice.cpp - the colour rule and opening the terminal a report colours through.
#include "runner/term/color_choice.h"

#include <utility>

#include "runner/runtime/utf8.h"
#include "runner/term/lookup.h"

namespace runner {
namespace {

std::string warning(const std::string& term, const std::string& what) {
  return "warning: colour is off: the terminal description of `" + utf8_lossy(term) + "` " + what + "\n";
}

}  // namespace

bool want_color(ColorMode mode, bool no_capture, bool stdout_is_tty, const Environment& env) {
  switch (mode) {
    case ColorMode::Always: return true;
    case ColorMode::Never: return false;
    case ColorMode::Auto: break;
  }
  const std::optional<std::string> no_color = env.get("NO_COLOR");
  if (no_color && !no_color->empty()) return false;
  return !no_capture && stdout_is_tty;
}

std::optional<TerminalSink> open_report_color_sink(const ReportColorRequest& request, const Environment& env,
                                                   ByteSink& out, ByteSink& warnings) {
  if (!want_color(request.mode, request.no_capture, request.stdout_is_tty, env)) return std::nullopt;
  if (request.mode != ColorMode::Auto) return open_terminal_sink(env, out);
  if (request.machine_format) return std::nullopt;
  AutoColorTerminal opened = open_auto_color_terminal(env, out, request.colors);
  if (!opened.warning.empty()) (void)warnings.write(opened.warning);
  if (!opened.terminal) return std::nullopt;
  return TerminalSink(std::move(*opened.terminal));
}

std::optional<std::string> first_expansion_failure(const TerminalDescription& desc,
                                                   std::span<const unsigned> colors) {
  // The same calls the reports make, into a sink that keeps the bytes away.
  StringSink discard;
  TerminalOutput probe(desc, discard);
  for (unsigned color : colors) {
    if (IoResult<bool> set = probe.set_foreground(color); !set) {
      return "setaf " + std::to_string(color) + ": " + set.error().display();
    }
  }
  if (IoResult<bool> reset = probe.reset_style(); !reset) return "reset: " + reset.error().display();
  return std::nullopt;
}

AutoColorTerminal open_auto_color_terminal(const Environment& env, ByteSink& out,
                                           std::span<const unsigned> colors) {
  TextResult<TerminalDescription> loaded = load_terminal_description(env);
  const std::string term = env.get("TERM").value_or("");
  if (!loaded) {
    // Only a description that exists is worth a word; without one there is
    // simply no terminal to colour.
    const std::optional<std::string> path = find_description_file(term, env);
    if (!path || !env.get_text("TERM")) return {};
    std::string reason = loaded.error();
    if (reason.starts_with(*path + ": ")) reason.erase(0, path->size() + 2);
    return {std::nullopt, warning(term, "cannot be read (" + utf8_lossy(*path) + "): " + reason)};
  }
  if (std::optional<std::string> failure = first_expansion_failure(loaded.value(), colors)) {
    return {std::nullopt, warning(term, "cannot be expanded: " + *failure)};
  }
  return {TerminalOutput(std::move(loaded.value()), out), {}};
}

}  // namespace runner
