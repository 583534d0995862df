// text_escape_reference.h - the escaping rules of text_escape.h written the
// plainest way, one character at a time into a string, for tests and the
// report fuzzer to hold the fast writers to.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "runner/runtime/utf8.h"

namespace runner::reference {

// The bytes that each unreadable character becomes in all three forms below, and that the XML
// forms also use for characters XML cannot hold.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// Calls `each(at, character)` for every character of `text`: its bytes, or
/// empty for a maximal invalid subpart.
template <class Each>
void each_character(std::string_view text, Each each) {
  // Advances by each sequence's length, so an invalid subpart is passed over whole and `at` is
  // always the byte offset in `text` where the current character starts.
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Sequence seq = utf8_sequence_at(text, at);
    each(at, seq.valid ? text.substr(at, seq.length) : std::string_view());
    at += seq.length;
  }
}

/// U+FFFE and U+FFFF, valid UTF-8 that XML 1.0 forbids.
inline bool xml_forbids(std::string_view character) {
  return character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF";
}

inline std::string json_string(std::string_view text) {
  std::string out = "\"";
  each_character(text, [&](std::size_t, std::string_view c) {
    if (c.empty()) {
      out += kReplacement;
      return;
    }
    switch (c[0]) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\b': out += "\\b"; return;
      case '\t': out += "\\t"; return;
      case '\n': out += "\\n"; return;
      case '\f': out += "\\f"; return;
      case '\r': out += "\\r"; return;
      default: break;
    }
    const auto byte = static_cast<unsigned char>(c[0]);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  });
  return out + "\"";
}

// Unquoted attribute text. '&', '<' and '"' become entities, and line feed, tab and carriage
// return become character references so that attribute normalization keeps them. Other bytes below
// 0x20 are replaced, while '>' and DEL pass as they are.
inline std::string xml_attribute(std::string_view text) {
  std::string out;
  each_character(text, [&](std::size_t, std::string_view c) {
    if (c.empty() || xml_forbids(c)) {
      out += kReplacement;
    } else if (c == "&") {
      out += "&amp;";
    } else if (c == "<") {
      out += "&lt;";
    } else if (c == "\"") {
      out += "&quot;";
    } else if (c == "\n") {
      out += "&#xA;";
    } else if (c == "\t") {
      out += "&#x9;";
    } else if (c == "\r") {
      out += "&#xD;";
    } else if (static_cast<unsigned char>(c[0]) < 0x20) {
      out += kReplacement;
    } else {
      out += c;
    }
  });
  return out;
}

// Text inside CDATA sections. `open` records whether a section is open, so a character reference,
// which CDATA cannot hold, closes the section first, and the next content reopens it. With
// `line_feeds_in_text`, a line feed stays literal instead of becoming &#xA;.
inline std::string cdata(std::string_view text, bool line_feeds_in_text = false) {
  std::string out = "<![CDATA[";
  bool open = true;
  const auto content = [&](std::string_view bytes) {
    if (!open) out += "<![CDATA[";
    open = true;
    out += bytes;
  };
  const auto reference = [&](std::string_view bytes) {
    if (open) out += "]]>";
    open = false;
    out += bytes;
  };
  each_character(text, [&](std::size_t at, std::string_view c) {
    // The neighbours are raw input bytes, not written ones; they decide whether ']]>' or '<?'
    // would form.
    const char one_before = at >= 1 ? text[at - 1] : '\0';
    const char two_before = at >= 2 ? text[at - 2] : '\0';
    if (c.empty() || xml_forbids(c)) {
      content(kReplacement);
    } else if (c == "\n") {
      if (line_feeds_in_text) {
        content(c);
      } else {
        reference("&#xA;");
      }
    } else if (c == "\r") {
      reference("&#xD;");
    } else if (c == ">") {
      // Splitting between ']]' and '>' keeps the section from ending early: the input ']]>' comes
      // out as ']]]]><![CDATA[>'.
      if (one_before == ']' && two_before == ']') out += "]]><![CDATA[";
      content(c);
    } else if (c == "?") {
      // '<?' is split the same way, so it comes out as '<]]><![CDATA[?'.
      if (one_before == '<') out += "]]><![CDATA[";
      content(c);
    } else if (static_cast<unsigned char>(c[0]) < 0x20 && c != "\t") {
      content(kReplacement);
    } else {
      content(c);
    }
  });
  // When the text ends on a reference, an empty section is still written, so the result always
  // ends in a closed CDATA section; empty text gives '<![CDATA[]]>'.
  out += open ? "]]>" : "<![CDATA[]]>";
  return out;
}

}  // namespace runner::reference
