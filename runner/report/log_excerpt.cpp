// log_excerpt.cpp - the start and the end of a long log.
#include "runner/report/log_excerpt.h"

namespace runner {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Excerpt excerpt(std::string_view text, std::size_t head, std::size_t tail) {
  if (text.size() <= head || text.size() - head <= tail) return {text, 0, {}};
  // A cut before a continuation byte would split a character: move it to the
  // character's start (invalid text, with longer runs, is cut where it is).
  std::size_t head_end = head;
  for (int k = 0; k < 3 && head_end > 0 && continuation(text[head_end]); ++k) --head_end;
  if (continuation(text[head_end])) head_end = head;
  std::size_t tail_start = text.size() - tail;
  for (int k = 0; k < 3 && tail_start < text.size() && continuation(text[tail_start]); ++k) ++tail_start;
  if (tail_start < text.size() && continuation(text[tail_start])) tail_start = text.size() - tail;
  return {text.substr(0, head_end), tail_start - head_end, text.substr(tail_start)};
}

Excerpt report_excerpt(std::string_view log, std::size_t limit) {
  if (limit == 0) return {log, 0, {}};
  return excerpt(log, limit / 4, limit - limit / 4);
}

std::string left_out_line(const Excerpt& excerpt, std::string_view why) {
  if (excerpt.left_out == 0) return {};
  const bool at_line_start = excerpt.head.empty() || excerpt.head.back() == '\n';
  return std::string(at_line_start ? "" : "\n") + "[... " + std::to_string(excerpt.left_out) +
         " bytes of the log left out" + std::string(why) + " ...]\n";
}

}  // namespace runner
