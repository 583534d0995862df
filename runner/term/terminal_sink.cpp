// terminal_sink.cpp - a coloured word: colour, text, reset, flush.
#include "runner/term/terminal_sink.h"

namespace runner {

IoStatus TerminalSink::write_colored(std::string_view text, unsigned color) {
  if (IoResult<bool> set = terminal_.set_foreground(color); !set) return set.status();
  if (IoStatus s = terminal_.write(text); !s) return s;
  if (IoResult<bool> reset = terminal_.reset_style(); !reset) return reset.status();
  return terminal_.flush();
}

std::optional<TerminalSink> open_terminal_sink(const Environment& env, ByteSink& out) {
  std::optional<TerminalOutput> terminal = open_described_terminal(env, out);
  if (!terminal) return std::nullopt;
  return TerminalSink(std::move(*terminal));
}

}  // namespace runner
