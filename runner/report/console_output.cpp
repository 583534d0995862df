// console_output.cpp - the two write primitives of the console reports.
#include "runner/report/console_output.h"

namespace runner {

IoStatus ConsoleOutput::write(std::string_view bytes) {
  return terminal_ ? terminal_->write(bytes) : out_.write(bytes);
}

IoStatus ConsoleOutput::flush() { return terminal_ ? terminal_->flush() : out_.flush(); }

IoStatus ConsoleOutput::write_text(std::string_view text) {
  if (IoStatus s = write(text); !s) return s;
  return flush();
}

IoStatus ConsoleOutput::write_colored(std::string_view word, unsigned color, bool use_color) {
  if (!terminal_ || !use_color) return write_text(word);
  // A colour the terminal cannot show is not an error: the word follows
  // uncoloured and the reset is still written when the description has one.
  if (IoResult<bool> set = terminal_->set_foreground(color); !set) return set.status();
  if (IoStatus s = terminal_->write(word); !s) return s;
  if (IoResult<bool> reset = terminal_->reset_style(); !reset) return reset.status();
  return terminal_->flush();
}

ConsoleOutput open_console_output(const Environment& env, ByteSink& out) {
  return ConsoleOutput(out, open_stdout_terminal(env, out));
}

}  // namespace runner
