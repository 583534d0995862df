// durations_json.cpp - test durations from the JSON event lines of a report file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/cli/durations_file.h"
#include "runner/cli/environment_settings.h"
#include "runner/runtime/utf8.h"

namespace runner {
namespace {

// Deeper nesting than any report line has; the limit keeps the reader's own
// stack small whatever a line holds.
constexpr int kMaxDepth = 64;

// The top-level members of one line that tell a test's duration.
struct LineFacts {
  // The last `type`, `event` and `name` string members of the top-level object; each is left empty
  // when its value is not a string.
  std::string type;
  std::string event;
  std::string name;
  // This is set even when the value is not a number, so a string time is reported rather than
  // ignored.
  bool timed = false;          // an `exec_time` member
  // A view into the line's own text, valid only while that text lives.
  std::string_view exec_time;  // its number as written; empty when not a number
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One line, read one value at a time; names the first thing it cannot read.
class JsonCursor {
 public:
  // Keeps a view, so the line must outlive the cursor.
  explicit JsonCursor(std::string_view text) : text_(text) {}
  /// The line's one object, blank around it; false with error() when the
  /// line holds anything else.
  bool line_object(LineFacts& facts) {
    skip_blank();
    if (!peek('{')) return fail("the line is not a JSON object");
    if (!object(1, &facts)) return false;
    skip_blank();
    return at_ == text_.size() || fail("text after the object");
  }
  bool blank() {
    skip_blank();
    return at_ == text_.size();
  }
  const std::string& error() const { return error_; }

 private:
  // The depth is checked before anything is read, so a value at depth kMaxDepth + 1 fails. Any
  // character that starts no other value goes to number(), which reports "not a JSON value" when
  // no digit follows.
  bool value(int depth, std::string* text, std::string_view* number_text) {
    skip_blank();
    if (depth > kMaxDepth) return fail("values nested deeper than " + std::to_string(kMaxDepth));
    if (at_ == text_.size()) return fail("a value is missing");
    switch (text_[at_]) {
      case '{': return object(depth + 1, nullptr);
      case '[': return array(depth + 1);
      case '"': return string(text);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number(number_text);
    }
  }

  // Members of an object; the top-level object's go into `facts`.
  bool object(int depth, LineFacts* facts) {
    // Skips the `{` that the caller already saw.
    ++at_;
    skip_blank();
    if (take('}')) return true;
    while (true) {
      skip_blank();
      std::string key;
      if (!peek('"')) return fail("a member name is missing");
      if (!string(&key)) return false;
      skip_blank();
      if (!take(':')) return fail("`:` is missing after a member name");
      if (!member_value(depth, key, facts)) return false;
      skip_blank();
      if (take('}')) return true;
      if (!take(',')) return fail("`,` or `}` is missing after a member");
    }
  }

  // Nested objects pass a null `facts`, so only top-level members are recorded.
  bool member_value(int depth, const std::string& key, LineFacts* facts) {
    if (facts == nullptr) return value(depth, nullptr, nullptr);
    std::string* text = key == "type"    ? &facts->type
                        : key == "event" ? &facts->event
                        : key == "name"  ? &facts->name
                                         : nullptr;
    // Clearing means a repeated member replaces the earlier value instead of adding to it.
    if (text != nullptr) text->clear();
    if (key != "exec_time") return value(depth, text, nullptr);
    facts->timed = true;
    // Reset, so that a repeated `exec_time` whose value is not a number leaves it empty.
    facts->exec_time = {};
    return value(depth, nullptr, &facts->exec_time);
  }

  bool array(int depth) {
    ++at_;
    skip_blank();
    if (take(']')) return true;
    while (true) {
      if (!value(depth, nullptr, nullptr)) return false;
      skip_blank();
      if (take(']')) return true;
      if (!take(',')) return fail("`,` or `]` is missing after an element");
    }
  }

  // Skips the opening quote. Escapes are decoded into `out` when it is given, and otherwise only
  // checked.
  bool string(std::string* out) {
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // JSON forbids raw characters below 0x20. `at_` is already past the bad character, so a tab
      // at offset 8 is reported at column 10.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character inside a string");
      if (c != '\\') {
        if (out != nullptr) out->push_back(c);
      } else if (!escape(out)) {
        return false;
      }
    }
    return fail("a string is not closed");
  }

  bool escape(std::string* out) {
    // Each escape letter maps to the character at the same position in kChars.
    static constexpr std::string_view kNames = "\"\\/bfnrt";
    static constexpr std::string_view kChars = "\"\\/\b\f\n\r\t";
    if (at_ == text_.size()) return fail("a string is not closed");
    const char c = text_[at_++];
    if (const std::size_t k = kNames.find(c); k != std::string_view::npos) {
      if (out != nullptr) out->push_back(kChars[k]);
      return true;
    }
    char32_t code = 0;
    if (c != 'u' || !hex4(code)) return fail("an escape that is not JSON");
    if (code >= 0xD800 && code < 0xDC00) {
      char32_t low = 0;
      if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low >= 0xE000) {
        return fail("a surrogate escape without its pair");
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      return fail("a surrogate escape without its pair");
    }
    if (out != nullptr) append_utf8(*out, code);
    return true;
  }

  bool hex4(char32_t& code) {
    // With fewer than four characters left it fails without moving.
    if (text_.size() - at_ < 4) return false;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      // OR-ing with 0x20 lowercases ASCII letters, so A–F and a–f both count as hex digits.
      const int digit = is_digit(c) ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (digit < 0) return false;
      code = code * 16 + static_cast<char32_t>(digit);
    }
    return true;
  }

  // The optional sign is only `-`. A `-` or other character with no digit after it is "not a JSON
  // value".
  bool number(std::string_view* out) {
    const std::size_t start = at_;
    take('-');
    const std::size_t first = at_;
    if (!digits()) return fail("not a JSON value");
    // digits() succeeded, so `text_[first]` exists. A leading `0` may stand alone but must not be
    // followed by another digit.
    if (text_[first] == '0' && at_ - first > 1) return fail("a number with a leading zero");
    if (take('.') && !digits()) return fail("a number's fraction has no digits");
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return fail("a number's exponent has no digits");
    }
    // The view keeps the sign, fraction and exponent as written; parse_seconds decides whether
    // they are seconds.
    if (out != nullptr) *out = text_.substr(start, at_ - start);
    return true;
  }

  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return at_ > start;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail("not a JSON value");
    at_ += word.size();
    return true;
  }

  void skip_blank() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  // The column is `at_ + 1`, wherever reading stopped. For string errors that is after the
  // character already consumed.
  bool fail(std::string what) {
    error_ = std::move(what) + " (column " + std::to_string(at_ + 1) + ")";
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

// The outcome a test line's event gives its test; nothing for the others
// (a time-limit warning leaves a running test running).
std::optional<LastOutcome> event_outcome(const std::string& event) {
  // `started` records Interrupted, which a later result line for the same name overwrites.
  if (event == "ok") return LastOutcome::Passed;
  if (event == "failed") return LastOutcome::Failed;
  if (event == "ignored") return LastOutcome::Ignored;
  if (event == "started") return LastOutcome::Interrupted;
  return std::nullopt;
}

// Adds what one well-formed line tells; the error when its time is not one.
std::string record_line(const LineFacts& facts, DurationsParse& into) {
  // A bench line marks its name Passed whatever its event is, and it gives no duration.
  if (facts.type == "bench") into.outcomes[facts.name] = LastOutcome::Passed;  // a benchmark's result
  if (facts.type != "test") return {};
  if (const std::optional<LastOutcome> outcome = event_outcome(facts.event)) into.outcomes[facts.name] = *outcome;
  // Only ok and failed results that carry `exec_time` give a duration; an ignored test with a time
  // gives none.
  if ((facts.event != "ok" && facts.event != "failed") || !facts.timed) return {};
  const std::optional<std::int64_t> nanos = parse_seconds(facts.exec_time);
  // The message comes back without a column; parse_json_durations adds the line.
  if (!nanos) return "`exec_time` of test `" + shown_value(facts.name) + "` is not a number of seconds";
  into.durations.known[facts.name] = std::chrono::nanoseconds(*nanos);
  return {};
}

}  // namespace

// Splits the text only on line feeds, so a carriage return is left for the cursor to skip as
// blank. Lines are counted from 1, blank lines included. A last line without a line feed is still
// read, and a trailing line feed adds no empty line because the loop stops once the text is empty.
DurationsParse parse_json_durations(std::string_view text) {
  DurationsParse parse;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    JsonCursor cursor(line);
    if (cursor.blank()) continue;
    LineFacts facts;
    const std::string error = cursor.line_object(facts) ? record_line(facts, parse) : cursor.error();
    if (!error.empty()) {
      // The first error returns a fresh result, dropping every duration and outcome already
      // gathered.
      return DurationsParse{{}, "line " + std::to_string(number) + ": " + error, {}};
    }
  }
  return parse;
}

}  // namespace runner
