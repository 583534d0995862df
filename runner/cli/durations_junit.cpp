// durations_junit.cpp - test durations from the JUnit document of a report file.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/cli/durations_file.h"
#include "runner/cli/environment_settings.h"
#include "runner/runtime/utf8.h"

namespace runner {
namespace {

// `value` holds the text after references are decoded and blanks are turned into spaces.
struct Attribute {
  std::string name;
  std::string value;
};

// One tag: `<name attribute="value" ...>`, `<name .../>` or `</name>`.
struct Tag {
  std::string name;
  std::vector<Attribute> attributes;
  bool closing = false;
  bool self_closing = false;
  // This becomes the collector's test for text before the root element.
  bool after_text = false;  // text that is not blank came before it

  // A linear search. Names are unique because attribute() refuses a duplicate.
  const std::string* attribute(std::string_view key) const {
    const auto found =
        std::find_if(attributes.begin(), attributes.end(), [&](const Attribute& a) { return a.name == key; });
    return found == attributes.end() ? nullptr : &found->value;
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes from 0x80 up are accepted without decoding, so UTF-8 names pass. Digits, `-` and `.` may
// not start a name.
bool is_name_char(char c, bool first) {
  const auto byte = static_cast<unsigned char>(c);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || byte >= 0x80) return true;
  return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

// A character XML 1.0 allows.
bool is_xml_char(std::uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The document's tags in turn, skipping text, comments, processing
// instructions and CDATA sections; names the line of the first thing it
// cannot read.
class XmlCursor {
 public:
  explicit XmlCursor(std::string_view text) : text_(text) {}
  /// The next tag; false at the end (error() empty) or at an error.
  bool next_tag(Tag& tag) {
    bool text_seen = false;
    while (true) {
      // Clamps npos to the end so that the blank check and the end test work without a `<`.
      const std::size_t lt = std::min(text_.find('<', at_), text_.size());
      text_seen = text_seen || !std::all_of(text_.begin() + at_, text_.begin() + lt, is_blank);
      at_ = lt;
      if (at_ == text_.size()) {
        trailing_text_ = text_seen;
        return false;
      }
      // Order matters: comments and CDATA must be matched before the bare `<!`, which is refused
      // as a document type declaration.
      if (starts("<?")) {
        if (!skip_past(2, "?>", "a processing instruction")) return false;
      } else if (starts("<!--")) {
        if (!skip_past(4, "-->", "a comment")) return false;
      } else if (starts("<![CDATA[")) {
        text_seen = true;
        if (!skip_past(9, "]]>", "a CDATA section")) return false;
      } else if (starts("<!")) {
        return fail("a document type declaration, which is not read");
      } else {
        // A fresh Tag, so nothing from the previous tag carries over.
        tag = Tag{};
        tag.after_text = text_seen;
        return read_tag(tag);
      }
    }
  }
  /// Text that is not blank after the last tag.
  bool trailing_text() const { return trailing_text_; }
  const std::string& error() const { return error_; }
  /// The line of the position reached, from 1.
  std::size_t line() const {
    return 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + at_, '\n'));
  }

 private:
  // Skips `<`. A closing tag takes only optional blanks and then `>`.
  bool read_tag(Tag& tag) {
    ++at_;
    tag.closing = take('/');
    if (!name(tag.name)) return fail("a tag without a name");
    if (tag.closing) {
      skip_blank();
      return take('>') || fail("`>` is missing after `</" + tag.name + "`");
    }
    while (true) {
      const bool blank = skip_blank();
      if (take('>')) return true;
      if (take('/')) {
        tag.self_closing = true;
        return take('>') || fail("`/` in a tag is not followed by `>`");
      }
      // Each attribute must be preceded by a blank, so `x="1"y="2"` is refused.
      if (!blank) return fail("an attribute of <" + tag.name + "> is not set off by a blank");
      if (!attribute(tag)) return false;
    }
  }

  // Reached only after a blank, when the tag is not yet closed. A character that cannot start a
  // name means the tag was left unclosed.
  bool attribute(Tag& tag) {
    Attribute read;
    if (!name(read.name)) return fail("<" + tag.name + "> is not closed");
    skip_blank();
    if (!take('=')) return fail("`=` is missing after the attribute `" + read.name + "`");
    skip_blank();
    if (!value(read.value)) return false;
    // The duplicate check comes after the value is read, so the value's own errors are reported
    // first.
    if (tag.attribute(read.name) != nullptr) return fail("the attribute `" + read.name + "` is given twice");
    tag.attributes.push_back(std::move(read));
    return true;
  }

  // Either quote kind may open the value, and the other kind inside it is an ordinary character.
  bool value(std::string& out) {
    if (at_ == text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) {
      return fail("an attribute value is not quoted");
    }
    const char quote = text_[at_++];
    while (at_ < text_.size() && text_[at_] != quote) {
      const char c = text_[at_++];
      if (c == '<') return fail("`<` inside an attribute value");
      if (c == '&') {
        if (!reference(out)) return false;
      } else {
        // Raw tab, CR and LF become spaces. A character reference such as `&#xA;` goes in
        // undecoded by this rule, so a newline can survive that way.
        out += is_blank(c) ? ' ' : c;  // as XML normalizes a value
      }
    }
    return take(quote) || fail("an attribute value is not closed");
  }

  // After '&': a named entity of XML or a character reference.
  bool reference(std::string& out) {
    // The `;` must come within 12 characters. `a & b` has no `;`, and a `;` further off also
    // counts as none.
    const std::size_t semicolon = text_.find(';', at_);
    if (semicolon == std::string_view::npos || semicolon - at_ > 12) return fail("`&` that starts no reference");
    const std::string_view ref = text_.substr(at_, semicolon - at_);
    at_ = semicolon + 1;
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kNamed) {
      if (ref == entity) {
        out += c;
        return true;
      }
    }
    const std::optional<std::uint32_t> code = character_reference(ref);
    if (!code || !is_xml_char(*code)) return fail("`&" + shown_value(ref) + ";` is not a reference XML knows");
    append_utf8(out, static_cast<char32_t>(*code));
    return true;
  }

  // "#NNN" or "#xHHH" (at most 8 digits, so no sum overflows).
  static std::optional<std::uint32_t> character_reference(std::string_view ref) {
    if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
    const bool hex = ref[1] == 'x';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t code = 0;
    for (const char c : digits) {
      const char lower = static_cast<char>(c | 0x20);
      const int digit = c >= '0' && c <= '9' ? c - '0' : hex && lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    return code;
  }

  // Fails without any change to `at_` when the first character cannot start a name.
  bool name(std::string& out) {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_name_char(text_[at_], at_ == start)) ++at_;
    out.assign(text_.substr(start, at_ - start));
    return at_ > start;
  }

  // Past the `end` of markup whose opening of `opening` bytes is at the position.
  bool skip_past(std::size_t opening, std::string_view end, std::string_view what) {
    // The search starts after the opening, so the opening's own characters cannot count as its
    // end.
    const std::size_t found = text_.find(end, at_ + opening);
    if (found == std::string_view::npos) return fail(std::string(what) + " is not closed");
    at_ = found + end.size();
    return true;
  }

  // Reports whether any blank was skipped, which read_tag uses to require a separator before an
  // attribute.
  bool skip_blank() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
    return at_ > start;
  }
  bool starts(std::string_view prefix) const { return text_.substr(at_, prefix.size()) == prefix; }
  bool take(char c) {
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // No line here; parse_junit_durations adds it from the cursor's position.
  bool fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool trailing_text_ = false;
  std::string error_;
};

// The test case being read.
struct OpenCase {
  std::string name;
  std::optional<std::string> time;
  bool skipped = false;
  // open_.size() when the case opened, the case itself included. The case ends when an element
  // closes at this depth.
  std::size_t depth = 0;  // open elements with it and around it
  LastOutcome outcome = LastOutcome::Passed;
};

// What a child element of a test case tells of its outcome, once a failure
// or an error was seen never a lesser one.
void note_child(const Tag& tag, OpenCase& test) {
  static constexpr std::string_view kInterrupted = "interrupted by signal ";
  if (tag.name == "skipped") {
    test.skipped = true;
    if (test.outcome == LastOutcome::Passed) test.outcome = LastOutcome::Ignored;
  } else if (tag.name == "failure") {
    test.outcome = LastOutcome::Failed;
  } else if (tag.name == "error" && test.outcome != LastOutcome::Failed) {
    const std::string* message = tag.attribute("message");
    // `rfind(prefix, 0) == 0` tests only whether the message starts with the prefix.
    const bool interrupted = message != nullptr && message->rfind(kInterrupted, 0) == 0;
    test.outcome = interrupted ? LastOutcome::Interrupted : LastOutcome::Failed;
  }
}

// Follows the nesting of the elements and records each test case as it ends.
class CaseCollector {
 public:
  /// The error of a tag that does not fit the document, else "".
  std::string take(const Tag& tag) {
    if (tag.closing) {
      // A closing tag must match the innermost open element exactly.
      if (open_.empty() || open_.back() != tag.name) return "`</" + tag.name + ">` closes no open element";
      return close_element();
    }
    // At the top level only one element may appear, and no text may come before it. Blanks,
    // comments and processing instructions before it are allowed.
    if (open_.empty() && (root_done_ || tag.after_text)) return "text or a second element beside the document's";
    open_.push_back(tag.name);
    if (tag.name == "testcase" && !case_) {
      const std::string* name = tag.attribute("name");
      const std::string* time = tag.attribute("time");
      // A case without a name is recorded under the empty name.
      case_ = OpenCase{name ? *name : std::string(), time ? std::optional(*time) : std::nullopt, false, open_.size()};
    } else if (case_) {
      note_child(tag, *case_);
    }
    // A self-closing tag is pushed and popped at once, so depth checks treat it like an element
    // that opens and closes.
    return tag.self_closing ? close_element() : std::string();
  }
  /// The error of a document that ends here, else "".
  std::string finish(bool trailing_text) const {
    if (!open_.empty()) return "the document ends inside <" + open_.back() + ">";
    if (!root_done_) return "no element";
    return trailing_text ? "text after the document's element" : "";
  }
  TestDurations durations;
  LastOutcomes outcomes;

 private:
  std::string close_element() {
    std::string error;
    // The depth is compared before the pop, so the case closes exactly when its own element does.
    if (case_ && case_->depth == open_.size()) {
      error = record(*case_);
      case_.reset();
    }
    open_.pop_back();
    root_done_ = root_done_ || open_.empty();
    return error;
  }
  // The outcome is recorded even for skipped or untimed cases. A skipped case gets no duration
  // even when it has a time.
  std::string record(const OpenCase& test) {
    outcomes[test.name] = test.outcome;
    if (test.skipped || !test.time) return {};
    const std::optional<std::int64_t> nanos = parse_seconds(*test.time);
    if (!nanos) return "the time of test `" + shown_value(test.name) + "` is not a number of seconds";
    durations.known[test.name] = std::chrono::nanoseconds(*nanos);
    return {};
  }

  std::vector<std::string> open_;
  std::optional<OpenCase> case_;
  bool root_done_ = false;
};

}  // namespace

// Stops at the first error from the collector. When next_tag returns false, its own error (if any)
// comes next, and after that the checks at the end of the document. The line is wherever the
// cursor stopped.
DurationsParse parse_junit_durations(std::string_view text) {
  XmlCursor cursor(text);
  CaseCollector collector;
  DurationsParse parse;
  Tag tag;
  std::string error;
  while (error.empty() && cursor.next_tag(tag)) error = collector.take(tag);
  if (error.empty()) error = cursor.error();
  if (error.empty()) error = collector.finish(cursor.trailing_text());
  if (!error.empty()) {
    parse.error = "line " + std::to_string(cursor.line()) + ": " + error;
    return parse;
  }
  // The durations and outcomes are moved out only when the whole document was read.
  parse.durations = std::move(collector.durations);
  parse.outcomes = std::move(collector.outcomes);
  return parse;
}

}  // namespace runner
