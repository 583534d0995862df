// utf8.cpp - UTF-8 checking and lossy repair.
#include "runner/runtime/utf8.h"

namespace runner {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Sequence seq = utf8_sequence_at(bytes, i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += seq.length;
  }
  return out;
}

Utf8Char first_utf8_char(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length > text.size()) return {text.substr(0, 1), lead};
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return {text.substr(0, length), code};
}

Utf8Char checked_utf8_char(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  bool whole = length > 1 && length <= text.size();
  for (std::size_t i = 1; whole && i < length; ++i) {
    whole = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  }
  if (!whole) return {text.substr(0, 1), lead < 0x80 ? char32_t{lead} : U'\uFFFD'};
  return first_utf8_char(text.substr(0, length));
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence seq = utf8_sequence_at(bytes, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

void append_utf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
    return;
  }
  const int tail = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  text += static_cast<char>(((0xFF00u >> (tail + 1)) & 0xFFu) | (code >> (6 * tail)));
  for (int k = tail - 1; k >= 0; --k) text += static_cast<char>(0x80u | ((code >> (6 * k)) & 0x3Fu));
}

namespace {

// A control character of one to two bytes at `at`: C0, DEL, or C1 (U+0080
// to U+009F, encoded 0xC2 0x80 to 0xC2 0x9F).
bool control_at(std::string_view text, std::size_t at, const Utf8Sequence& sequence) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return true;
  return sequence.valid && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

}  // namespace

std::optional<std::size_t> columns_at_most(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(text, at);
    if (control_at(text, at, sequence)) return std::nullopt;
    columns += sequence.length == 1 && sequence.valid ? 1 : 2 * (sequence.valid ? 1 : sequence.length);
    at += sequence.length;
  }
  return columns;
}

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(text, at);
    if (!sequence.valid || control_at(text, at, sequence)) {
      out += '?';
    } else {
      out.append(text.substr(at, sequence.length));
    }
    at += sequence.length;
  }
  return out;
}

}  // namespace runner
