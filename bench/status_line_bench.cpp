// status_line_bench.cpp - what the status line costs at a terminal: one redraw (the board's
// snapshot, the text for 120 columns, the draw), and one report line written with the line on
// screen (its erase, the line, the pending text kept) beside the same line without a status line.
// The terminal is a pseudo-terminal whose other side a thread drains.
//
//   target/release/bench/status_line_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "runner/progress.h"
#include "runner/runtime/byte_sink.h"
#include "runner/term/status_line.h"

namespace {

constexpr std::size_t kColumns = 120;

// A pseudo-terminal in raw mode: the suite's side as a sink, the other side
// read and dropped.
class Terminal {
 public:
  Terminal() {
    control_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (control_ < 0 || ::grantpt(control_) != 0 || ::unlockpt(control_) != 0) return;
    user_ = ::open(::ptsname(control_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (user_ < 0 || ::tcgetattr(user_, &mode) != 0) return;
    ::cfmakeraw(&mode);
    ::tcsetattr(user_, TCSANOW, &mode);
    sink_ = std::make_unique<runner::FdSink>(user_);
    drain_ = std::thread([this] {
      char buf[1 << 16];
      while (::read(control_, buf, sizeof buf) > 0) {
      }
    });
  }
  ~Terminal() {
    if (user_ >= 0) ::close(user_);
    if (drain_.joinable()) drain_.join();
    if (control_ >= 0) ::close(control_);
  }
  runner::ByteSink* sink() { return sink_.get(); }

 private:
  int control_ = -1;
  int user_ = -1;
  std::unique_ptr<runner::FdSink> sink_;
  std::thread drain_;
};

runner::StatusLineSink status_line(runner::ByteSink& terminal) {
  return {terminal, {"\r", "\x1b[K"}, [] { return kColumns; }};
}

std::string test_name(int i) { return "generated_exchange_graph_" + std::to_string(i) + "_runs_end_to_end"; }

// One redraw as the monitor makes it, with `range(0)` tests running; each
// redraw's text differs from the last, so every one is written.
void BM_Redraw(benchmark::State& state) {
  Terminal terminal;
  if (terminal.sink() == nullptr) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  runner::StatusLineSink line = status_line(*terminal.sink());
  (void)line.write_text("\nrunning 100 tests\n");
  runner::RunBoard board;
  const auto start = runner::RunBoard::Clock::now();
  board.begin(100, 0, start);
  for (int i = 0; i < state.range(0); ++i) (void)board.test_started(static_cast<std::size_t>(i), test_name(i));
  auto now = start;
  for (auto _ : state) {
    now += std::chrono::seconds(1);
    const runner::RunSnapshot run = board.snapshot(now);
    benchmark::DoNotOptimize(line.draw([&run](std::size_t columns) { return runner::status_text(run, columns); }));
  }
}
BENCHMARK(BM_Redraw)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

// One pretty result line, "test NAME ... ok" with its word coloured as a
// terminal sink does, written: straight to the terminal (Plain), through the
// status line while none is drawn (NotDrawn), and with the line drawn before
// each (Drawn: the erase and the line; the draw itself is paused).
enum class Line { Plain, NotDrawn, Drawn };

void report_line(benchmark::State& state, Line mode) {
  Terminal terminal;
  if (terminal.sink() == nullptr) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  runner::StatusLineSink line = status_line(*terminal.sink());
  runner::ByteSink& out = mode == Line::Plain ? *terminal.sink() : static_cast<runner::ByteSink&>(line);
  const std::string prefix = "test " + test_name(7) + " ... ";
  const std::string status = "[7/100] " + test_name(8) + " 12s, " + test_name(9) + " 3s (waiting for a card)";
  for (auto _ : state) {
    if (mode == Line::Drawn) {
      state.PauseTiming();
      (void)line.draw([&status](std::size_t) { return status; });
      state.ResumeTiming();
    }
    (void)out.write_text(prefix);
    (void)out.write_colored("\x1b[32mok\x1b(B\x1b[m", 2);
    (void)out.write_text("\n");
  }
}
void BM_ReportLinePlain(benchmark::State& state) { report_line(state, Line::Plain); }
void BM_ReportLineNotDrawn(benchmark::State& state) { report_line(state, Line::NotDrawn); }
void BM_ReportLineDrawn(benchmark::State& state) { report_line(state, Line::Drawn); }
BENCHMARK(BM_ReportLinePlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportLineNotDrawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportLineDrawn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
