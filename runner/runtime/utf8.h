// utf8.h - checking text for well-formed UTF-8 and repairing it.
//
// An invalid sequence counts as one maximal invalid subpart at a time: each
// such subpart becomes one U+FFFD when text is repaired.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// Appends the UTF-8 encoding of `code`, a Unicode scalar value (below
/// 0x110000 and not a surrogate), which the caller has checked.
void append_utf8(std::string& text, char32_t code);

/// The sequence that starts at `bytes[at]` (which must exist): a whole
/// character when `valid`, else one maximal invalid subpart, the unit that
/// becomes one U+FFFD. For writers that repair text as they go.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};
/// Inline: escapers call it once for every character that is not ASCII.
inline Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return {1, true};
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  if (at + k < bytes.size() && byte(at + k) >= lo && byte(at + k) <= hi) {
    ++k;
    while (k < len && at + k < bytes.size() && byte(at + k) >= 0x80 && byte(at + k) <= 0xBF) ++k;
  }
  return {k, k == len};
}

/// One character: its bytes and its code point.
struct Utf8Char {
  std::string_view bytes;
  char32_t code;
};

/// The first character of `text`, which must not be empty, read from its lead
/// byte without checking the continuation bytes. A sequence cut short by the
/// end of `text` is its lead byte alone, with that byte as its code point.
Utf8Char first_utf8_char(std::string_view text);

/// As first_utf8_char, but a lead byte must announce 2 to 4 bytes and that
/// many must follow as continuation bytes (no check beyond that); otherwise
/// the character is the first byte alone, with code point U+FFFD when it is
/// not ASCII.
Utf8Char checked_utf8_char(std::string_view text);

/// The most columns `text` takes on a terminal: one for each ASCII
/// character, two for each other one (a wide character takes two) and for
/// each byte of invalid UTF-8; nothing when it holds a control character
/// (C0, DEL, C1), which moves the cursor or does something else than fill
/// a column.
std::optional<std::size_t> columns_at_most(std::string_view text);

/// `text` with each control character (C0, DEL, C1) and each maximal invalid
/// subpart of UTF-8 replaced by '?': text that only fills columns.
std::string printable_text(std::string_view text);

}  // namespace runner
