// escape_bench.cpp - escaping 100 MiB of captured output into a file, beside
// writing the same bytes unescaped: the one-pass escapers against the floor
// of their sink. Argument 0: the hard text of large_output_catalogue;
// argument 1: a runner's ordinary log of plain lines. The escaped output can
// be much larger than its text (a one-line CDATA form of blank lines is 17
// bytes a line), so BM_EscapedOutputUnescaped writes an escaper's output,
// made beforehand, as it is: the floor for output of that size (second
// argument: 0 JSON, 1 one-line CDATA, 2 CDATA with line feeds in the text).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/report/hard_text.h"
#include "runner/report/text_escape.h"

namespace {

std::string hard_text(std::size_t mib) {
  const std::string chunk = bench_report::hard_mebibyte();
  std::string text;
  text.reserve(mib << 20);
  for (std::size_t i = 0; i < mib; ++i) text += chunk;
  return text;
}

/// A runner's ordinary log: lines of plain text.
std::string plain_log(std::size_t mib) {
  const std::string line = "[  12.345678] qel-host-e2e: tile 17 exchange 4096 bytes, checksum 0x5eed ok\n";
  std::string text;
  text.reserve(mib << 20);
  while (text.size() < (mib << 20)) text += line;
  text.resize(mib << 20);
  return text;
}

const std::string* g_text = nullptr;
const std::string& text() { return *g_text; }

const std::string& hard() {
  static const std::string t = hard_text(100);
  return t;
}

const std::string& plain() {
  static const std::string t = plain_log(100);
  return t;
}

/// A scratch file, emptied before each iteration.
template <class Write>
void into_file(benchmark::State& state, Write write) {
  g_text = state.range(0) == 0 ? &hard() : &plain();
  char path[] = "/tmp/escape_bench_XXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  for (auto _ : state) {
    state.PauseTiming();
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    state.ResumeTiming();
    runner::FdSink sink(fd);
    write(sink);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_Unescaped(benchmark::State& state) {
  into_file(state, [](runner::FdSink& sink) { (void)sink.write(text()); });
}

void BM_JsonString(benchmark::State& state) {
  into_file(state, [](runner::FdSink& sink) {
    runner::PieceWriter out(sink);
    runner::write_json_string(out, text());
    (void)out.end_piece();
  });
}

void BM_CdataOneLine(benchmark::State& state) {
  into_file(state, [](runner::FdSink& sink) {
    runner::PieceWriter out(sink);
    runner::write_cdata(out, text());
    (void)out.end_piece();
  });
}

void BM_CdataLineFeedsInText(benchmark::State& state) {
  into_file(state, [](runner::FdSink& sink) {
    runner::PieceWriter out(sink);
    runner::CdataWriter(out, runner::CdataWriter::LineFeeds::InText).add(text()).finish();
    (void)out.end_piece();
  });
}

/// The output of escaper `kind` for the current text, made once.
const std::string& escaped_output(std::int64_t text_kind, std::int64_t kind) {
  static std::int64_t made_for = -1;
  static std::string output;
  const std::int64_t key = text_kind * 3 + kind;
  if (made_for != key) {
    runner::StringSink sink;
    {
      runner::PieceWriter out(sink);
      if (kind == 0) {
        runner::write_json_string(out, text());
      } else {
        const auto line_feeds =
            kind == 1 ? runner::CdataWriter::LineFeeds::AsReferences : runner::CdataWriter::LineFeeds::InText;
        runner::CdataWriter(out, line_feeds).add(text()).finish();
      }
      (void)out.end_piece();
    }
    output = sink.str();
    made_for = key;
  }
  return output;
}

void BM_EscapedOutputUnescaped(benchmark::State& state) {
  g_text = state.range(0) == 0 ? &hard() : &plain();
  const std::string& output = escaped_output(state.range(0), state.range(1));
  into_file(state, [&](runner::FdSink& sink) { (void)sink.write(output); });
  state.counters["output_MiB"] = static_cast<double>(output.size()) / (1 << 20);
}

BENCHMARK(BM_Unescaped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JsonString)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CdataOneLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CdataLineFeedsInText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EscapedOutputUnescaped)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
