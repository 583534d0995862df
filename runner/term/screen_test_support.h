// screen_test_support.h - what a terminal shows of the bytes written to it, row by row, for tests
// that check that a status line leaves no trace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runner::testing_support {

/// The rows a terminal shows after `bytes`, as many as were written to:
/// each byte of text at the cursor, over what was there; carriage return to
/// the row's start; line feed to the next row's start (as a terminal that
/// turns it into both does); ESC [ K clears from the cursor to the row's
/// end; other ESC [ ... sequences and ESC ( B (colours, their reset) change
/// nothing shown. Spaces at a row's end are left out. No row wraps.
inline std::vector<std::string> screen_rows(std::string_view bytes) {
  std::vector<std::string> rows(1);
  std::size_t column = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    std::string& row = rows.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else if (c == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '(') {
      at += 2;
    } else if (c == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
      if (end < bytes.size() && bytes[end] == 'K' && column < row.size()) row.resize(column);
      at = end;
    } else {
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  for (std::string& row : rows) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
  }
  return rows;
}

}  // namespace runner::testing_support
