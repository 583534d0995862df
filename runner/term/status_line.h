// status_line.h - the status line at the bottom of a terminal: drawn beside
// the line the console report is writing, erased before the report writes.
//
// The report writes through a StatusLineSink while another thread draws the
// status with draw(). The status goes on the row the report is writing, after
// its pending text (what it wrote since its last line feed): carriage return,
// clear to end of line, the pending text, the status, carriage return and
// the pending text again. The cursor so stays where the report left it, and
// whatever else writes to the terminal (a runner that inherited it) writes
// over the status rather than after it. Before the report writes again, and
// when the line is closed, it is erased: carriage return, clear to end of
// line, the pending text. Both sequences come from the terminal description;
// without them there is no status line.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runner/runtime/byte_sink.h"
#include "runner/runtime/environment.h"

namespace runner {

class StatusLineSink final : public ByteSink {
 public:
  /// The terminal's carriage return and clear to end of line, expanded.
  struct Sequences {
    std::string carriage_return;
    std::string clear_to_end;
  };
  /// A status text is drawn only with at least this many columns for it.
  static constexpr std::size_t kLeastColumns = 12;
  /// Pending text longer than this is not kept: no status beside it.
  static constexpr std::size_t kLongestPending = 4096;

  /// Over `terminal`, the sink of the terminal the report is on. `columns`
  /// gives the terminal's width at the moment of each draw.
  StatusLineSink(ByteSink& terminal, Sequences sequences, std::function<std::size_t()> columns);
  StatusLineSink(const StatusLineSink&) = delete;
  StatusLineSink& operator=(const StatusLineSink&) = delete;

  /// The sink a colouring sink of the report is to write to: its bytes reach
  /// the terminal through it, and the line keeps them as the pending text.
  ByteSink& base() { return tap_; }
  /// Makes `report` (a sink over base()) the one this sink's writes go
  /// through; until then they go to base() itself. Before the first write.
  void write_through(ByteSink& report) { report_ = &report; }

  /// The report's writes: the line is erased first when it is on screen.
  IoStatus write(std::string_view bytes) override;
  IoStatus flush() override;
  IoStatus write_colored(std::string_view text, unsigned color) override;

  /// Draws the text `compose` gives for the columns it may take: those left
  /// beside the pending text, less one (text in the last column would wrap).
  /// Draws nothing when the line is closed, when the pending text cannot be
  /// measured (a control character in it, or too long) or leaves fewer than
  /// kLeastColumns, or when `compose` gives no text, which erases a line on
  /// screen; text too wide is cut. The text on screen is not drawn again.
  /// From any thread; whether a line is on screen after it. A failed write
  /// closes the line (the report's next write meets the error).
  bool draw(const std::function<std::string(std::size_t columns)>& compose);
  /// Erases the line when it is on screen. Any thread.
  IoStatus erase();
  /// Erases the line and never draws it again, waiting at most `patience`
  /// for a write under way (the thread that stops the run on a signal
  /// cannot wait for a blocked terminal); false when the wait ran out.
  bool close(std::chrono::milliseconds patience);
  /// Whether a line is on screen.
  bool drawn() const;

 private:
  /// Passes bytes to the terminal and keeps what follows the last line feed.
  class Tap final : public ByteSink {
   public:
    explicit Tap(ByteSink& terminal) : terminal_(terminal) {}
    IoStatus write(std::string_view bytes) override;
    IoStatus flush() override { return terminal_.flush(); }
    std::string pending;    // the pending text's bytes, colour sequences and all
    bool too_long = false;  // more than kLongestPending bytes since the last line feed

   private:
    ByteSink& terminal_;
  };
  /// Counts `text` the report wrote into the pending text's width.
  void measure(std::string_view text);
  IoStatus erase_locked();

  ByteSink& terminal_;
  Sequences sequences_;
  std::function<std::size_t()> columns_;
  mutable std::mutex mutex_;  // guards everything below, and the writes
  Tap tap_;
  ByteSink* report_ = &tap_;
  std::optional<std::size_t> pending_columns_ = 0;  // none: cannot be measured
  std::string shown_;                               // the status on screen
  bool drawn_ = false;
  bool closed_ = false;
};

/// A status line over `terminal`, the sink of the terminal on descriptor
/// `fd` (-1: none to ask for its size): when the environment's terminal
/// description has a carriage return (`cr`) and clear to end of line (`el`)
/// that expand; nothing otherwise. Its width is the terminal's window size,
/// else the description's `cols`, else 80.
std::unique_ptr<StatusLineSink> open_status_line(const Environment& env, ByteSink& terminal, int fd);

}  // namespace runner
