// log_excerpt.h - what a report keeps of a long log: its start and its end,
// with one line between that says how much was left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

/// What the console's failures section shows of each test's log: its end.
inline constexpr std::size_t kConsoleLogTail = std::size_t{64} << 10;

/// A text cut to its first and last bytes, never inside a UTF-8 character.
struct Excerpt {
  std::string_view head;
  std::size_t left_out = 0;  // bytes between head and tail
  std::string_view tail;
};

/// Of `text`, the first `head` and the last `tail` bytes, each cut back by
/// at most three bytes to keep a character whole; the whole text as `head`
/// when it is no longer than `head + tail`.
Excerpt excerpt(std::string_view text, std::size_t head, std::size_t tail);

/// What a report file keeps of a log under `limit` bytes (0: no limit): the
/// first quarter of the limit and the last three quarters.
Excerpt report_excerpt(std::string_view log, std::size_t limit);

/// The line that stands for what an excerpt left out, on a line of its own
/// after `head`: "[... {n} bytes of the log left out{why} ...]\n"; empty when
/// nothing was.
std::string left_out_line(const Excerpt& excerpt, std::string_view why);

/// `why` of a report file's line.
inline constexpr std::string_view kReportLimitWhy = " of this report (QEL_TEST_REPORT_LOG_LIMIT)";

}  // namespace runner
