// text_escape.cpp - escaping for JSON and XML in one pass.
#include "runner/report/text_escape.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runner/runtime/utf8.h"

namespace runner {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHex[] = "0123456789abcdef";

/// Which bytes a writer passes on as they are. The plain bytes are the
/// printable ASCII ones less `specials` (at most three) plus `also_plain`
/// (at most two control characters), or every ASCII byte when `all_ascii`.
/// Bytes of 0x80 and over always need a look (UTF-8).
struct PlainBytes {
  std::array<bool, 256> table{};
  std::array<char, 3> specials{};
  std::size_t special_count = 0;
  std::array<char, 2> also_plain{};
  std::size_t also_plain_count = 0;
  bool all_ascii = false;
};

constexpr PlainBytes plain_ascii(std::string_view specials, std::string_view also_plain = {}) {
  PlainBytes plain;
  for (int b = 0x20; b < 0x7F; ++b) plain.table[static_cast<std::size_t>(b)] = true;
  for (char c : specials) {
    plain.table[static_cast<unsigned char>(c)] = false;
    plain.specials[plain.special_count++] = c;
  }
  for (char c : also_plain) {
    plain.table[static_cast<unsigned char>(c)] = true;
    plain.also_plain[plain.also_plain_count++] = c;
  }
  return plain;
}

constexpr PlainBytes all_ascii() {
  PlainBytes plain;
  for (int b = 0; b < 0x80; ++b) plain.table[static_cast<std::size_t>(b)] = true;
  plain.all_ascii = true;
  return plain;
}

constexpr PlainBytes kJsonPlain = plain_ascii("\"\\");
constexpr PlainBytes kAttributePlain = plain_ascii("&<\"");
// '>' and '?' end the two-character sequences a section must not hold.
constexpr PlainBytes kCdataPlain = plain_ascii(">?", "\t");
constexpr PlainBytes kCdataPlainWithLineFeeds = plain_ascii(">?", "\t\n");
constexpr PlainBytes kAsciiPlain = all_ascii();

// Blocks of text are tested for a byte that needs a look several bytes at a
// time: 16 with SSE2, else 8 in a 64-bit word. Either way the test is exact,
// so the first flagged byte is the first that is not plain. The padding of a
// short last block must be plain in every table.
static_assert(kJsonPlain.table[' '] && kAttributePlain.table[' '] && kCdataPlain.table[' '] &&
              kCdataPlainWithLineFeeds.table[' '] && kAsciiPlain.table[' ']);

#if defined(__SSE2__) && !defined(TEXT_ESCAPE_PORTABLE_SCAN)

constexpr std::size_t kBlock = 16;

void prefetch(const char* at) { _mm_prefetch(at, _MM_HINT_T0); }

/// Copies the block at `from` to `to` and returns the position in it of its
/// first byte that is not plain, or kBlock.
template <const PlainBytes& P>
std::size_t copy_block(const char* from, char* to) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
  __m128i flagged;
  if constexpr (P.all_ascii) {
    flagged = v;
  } else {
    // One more than each byte, compared signed: control characters, 0x7F
    // and every byte of 0x80 and over fall below 0x21.
    flagged = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x21));
    for (std::size_t k = 0; k < P.also_plain_count; ++k) {
      flagged = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(P.also_plain[k])), flagged);
    }
    for (std::size_t k = 0; k < P.special_count; ++k) {
      flagged = _mm_or_si128(flagged, _mm_cmpeq_epi8(v, _mm_set1_epi8(P.specials[k])));
    }
  }
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(flagged));
  return mask == 0 ? kBlock : static_cast<std::size_t>(std::countr_zero(mask));
}

/// How many of the bytes of the block at `at` equal `c` before the first
/// that does not.
std::size_t same_in_block(const char* at, char c) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const auto other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
  return static_cast<std::size_t>(std::countr_zero(other | (1u << kBlock)));
}

#else

constexpr std::size_t kBlock = 8;

void prefetch(const char*) {}
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;
constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7F;

/// The high bit of each byte of `low` (seven-bit bytes) that equals `c`;
/// exact, no carry crosses a byte.
constexpr std::uint64_t equal_bytes(std::uint64_t low, char c) {
  const std::uint64_t x = low ^ (kOnes * static_cast<unsigned char>(c));
  return ~(x + kLows) & kHighs;
}

/// The index of the first byte in memory order whose high bit `flags` sets.
std::size_t first_flagged(std::uint64_t flags) {
  if (flags == 0) return kBlock;
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(flags) / 8u;
  return std::countl_zero(flags) / 8u;
}

template <const PlainBytes& P>
std::size_t copy_block(const char* from, char* to) {
  std::uint64_t v;
  std::memcpy(&v, from, sizeof v);
  std::memcpy(to, &v, sizeof v);
  std::uint64_t flags = v & kHighs;  // not ASCII
  if constexpr (!P.all_ascii) {
    const std::uint64_t low = v & kLows;
    std::uint64_t control = ~(low + kOnes * (0x80 - 0x20)) & kHighs;
    for (std::size_t k = 0; k < P.also_plain_count; ++k) control &= ~equal_bytes(low, P.also_plain[k]);
    flags |= control | equal_bytes(low, '\x7F');
    for (std::size_t k = 0; k < P.special_count; ++k) flags |= equal_bytes(low, P.specials[k]);
  }
  return first_flagged(flags);
}

std::size_t same_in_block(const char* at, char c) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
  // Bytes that differ from `c`: their high bit after the exact test.
  const std::uint64_t x = v ^ (kOnes * static_cast<unsigned char>(c));
  return first_flagged((((x & kLows) + kLows) | x) & kHighs);
}

#endif

/// How far ahead of the bytes looked at their cache lines are asked for:
/// copying stops at every byte that needs a look (every line of a log),
/// which leaves the processor's own prefetching behind.
constexpr std::size_t kPrefetchAhead = 1024;

/// Copies the plain bytes of `text` from `at` on to `out` up to the first
/// byte that is not plain, and returns that byte's position (or text.size()).
/// Text is copied as it is looked at, so it is read from memory once.
template <const PlainBytes& P>
std::size_t copy_plain(PieceWriter& out, std::string_view text, std::size_t at) {
  constexpr std::size_t kMostBlocks = 16;  // room is asked for this many at once
  while (at + kBlock <= text.size()) {
    const std::size_t span = std::min((text.size() - at) / kBlock, kMostBlocks) * kBlock;
    char* const to = out.room(span);
    const std::size_t ahead_end = std::min(at + span + kPrefetchAhead, text.size());
    for (std::size_t ahead = at + kPrefetchAhead; ahead < ahead_end; ahead += 64) prefetch(text.data() + ahead);
    for (std::size_t done = 0; done < span; done += kBlock) {
      if (const std::size_t k = copy_block<P>(text.data() + at + done, to + done); k != kBlock) {
        out.commit(done + k);
        return at + done + k;
      }
    }
    out.commit(span);
    at += span;
  }
  if (at == text.size()) return at;
  char last[kBlock];
  std::memset(last, ' ', kBlock);
  std::memcpy(last, text.data() + at, text.size() - at);
  const std::size_t k = std::min(copy_block<P>(last, out.room(kBlock)), text.size() - at);
  out.commit(k);
  return at + k;
}

/// How many times text[at] repeats from `at` on (at least once).
std::size_t repeats(std::string_view text, std::size_t at) {
  const char c = text[at];
  std::size_t end = at + 1;
  if (end == text.size() || text[end] != c) return 1;
  for (; end + kBlock <= text.size(); end += kBlock) {
    if (const std::size_t k = same_in_block(text.data() + end, c); k != kBlock) return end + k - at;
  }
  while (end < text.size() && text[end] == c) ++end;
  return end - at;
}

/// A valid sequence that XML 1.0 still forbids: U+FFFE and U+FFFF (the
/// surrogates are never valid UTF-8).
bool xml_forbids(std::string_view text, std::size_t at, std::size_t length) {
  return length == 3 && text[at] == '\xEF' && text[at + 1] == '\xBF' &&
         (text[at + 2] == '\xBE' || text[at + 2] == '\xBF');
}

/// Writes `text` to `out` in one pass: bytes that need nothing (valid UTF-8
/// included) as they are, each after `before_plain()`; every other byte (or
/// invalid or forbidden sequence, as U+FFFD) through `special`. `special`
/// gets the byte's position, or npos for a replacement, and returns how many
/// bytes it took (at least one; it may take a run).
template <const PlainBytes& P, class BeforePlain, class Special>
void walk(PieceWriter& out, std::string_view text, bool xml, BeforePlain before_plain, Special special) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (P.table[static_cast<unsigned char>(text[i])]) {
      before_plain();
      i = copy_plain<P>(out, text, i);
      if (i == text.size()) return;
    }
    // Bytes that need a look often come together: take them one after
    // another before copying plain text again.
    do {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        i += special(i);
        continue;
      }
      const Utf8Sequence seq = utf8_sequence_at(text, i);
      if (seq.valid && !(xml && xml_forbids(text, i, seq.length))) {
        before_plain();
        out.append(text.substr(i, seq.length));
      } else {
        special(std::string_view::npos);
      }
      i += seq.length;
    } while (i < text.size() && !P.table[static_cast<unsigned char>(text[i])]);
  }
}

/// The JSON escape of every ASCII byte that has one.
struct Escape {
  char text[8];  // copied whole: the bytes past `length` are room
  std::uint8_t length;
  std::string_view view() const { return std::string_view(text, length); }
};
constexpr std::array<Escape, 128> kJsonEscapes = [] {
  std::array<Escape, 128> table{};
  for (int b = 0; b < 128; ++b) {
    table[b] = {{'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]}, 6};
  }
  const auto two = [&](char c, char e) { table[static_cast<unsigned char>(c)] = {{'\\', e}, 2}; };
  two('"', '"');
  two('\\', '\\');
  two('\b', 'b');
  two('\t', 't');
  two('\n', 'n');
  two('\f', 'f');
  two('\r', 'r');
  return table;
}();

}  // namespace

void PieceWriter::append_slow(std::string_view bytes) {
  if (used_ + bytes.size() >= chunk_) {
    hand_on();
    if (bytes.size() >= chunk_) {
      // Large runs of plain text go out as they are, without a copy.
      if (status_.ok()) status_ = sink_.write(bytes);
      return;
    }
  }
  if (used_ + bytes.size() > buffer_.size()) {
    // Room grows with the piece, so that short pieces stay cheap.
    buffer_.resize(std::min(chunk_, std::max({buffer_.size() * 2, used_ + bytes.size(), std::size_t{256}})));
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

char* PieceWriter::room_slow(std::size_t n) {
  // A piece shorter than the chunk still goes out in one write: the room
  // may reach past the chunk size.
  if (used_ >= chunk_) hand_on();
  if (n > buffer_.size() - used_) {
    buffer_.resize(std::max({used_ + n, std::min(chunk_, buffer_.size() * 2), std::size_t{256}}));
  }
  return buffer_.data() + used_;
}

void PieceWriter::append_repeated(std::string_view unit, std::size_t count) {
  constexpr std::size_t kPattern = 64;
  if (unit.empty() || unit.size() > kPattern / 4) {
    for (std::size_t i = 0; i < count; ++i) append(unit);
    return;
  }
  // The unit repeated over a pattern, copied whole (a constant size) at
  // steps of the units it holds; the last copy's tail is room, not text.
  if (count == 1) {
    append(unit);
    return;
  }
  char pattern[kPattern];
  for (std::size_t k = 0, from = 0; k < kPattern; ++k, ++from) {
    if (from == unit.size()) from = 0;
    pattern[k] = unit[from];
  }
  const std::size_t period = kPattern / unit.size() * unit.size();
  constexpr std::size_t kMostBytes = 4096;
  for (std::size_t bytes = count * unit.size(); bytes > 0;) {
    const std::size_t span = std::min(bytes, kMostBytes / period * period);
    char* const at = room(span + kPattern);
    for (std::size_t done = 0; done < span; done += period) std::memcpy(at + done, pattern, kPattern);
    commit(span);
    bytes -= span;
  }
}

void PieceWriter::hand_on() {
  if (status_.ok() && used_ > 0) status_ = sink_.write(std::string_view(buffer_.data(), used_));
  used_ = 0;
}

IoStatus PieceWriter::end_piece() {
  hand_on();
  return status_;
}

void PieceWriter::restart() {
  used_ = 0;
  status_ = {};
  // A large piece's room goes: only short pieces' room is kept.
  if (buffer_.size() > kKeptRoom) std::string().swap(buffer_);
}

namespace {

// A JSON string's characters, without its quotes.
void write_json_characters(PieceWriter& out, std::string_view text) {
  walk<kJsonPlain>(out, text, false, [] {},
                   [&](std::size_t at) -> std::size_t {
                     if (at == std::string_view::npos) {
                       out.append(kReplacement);
                       return 0;
                     }
                     const Escape& escape = kJsonEscapes[static_cast<unsigned char>(text[at])];
                     const std::size_t count = repeats(text, at);
                     if (count == 1) {
                       std::memcpy(out.room(sizeof escape.text), escape.text, sizeof escape.text);
                       out.commit(escape.length);
                     } else {
                       out.append_repeated(escape.view(), count);
                     }
                     return count;
                   });
}

}  // namespace

void write_json_string(PieceWriter& out, std::string_view text) {
  out.append('"');
  write_json_characters(out, text);
  out.append('"');
}

void write_json_string(PieceWriter& out, std::initializer_list<std::string_view> parts) {
  out.append('"');
  for (const std::string_view part : parts) write_json_characters(out, part);
  out.append('"');
}

void write_xml_attribute(PieceWriter& out, std::string_view text) {
  walk<kAttributePlain>(out, text, true, [] {},
       [&](std::size_t at) -> std::size_t {
         switch (at == std::string_view::npos ? '\0' : text[at]) {
           case '&': out.append("&amp;"); break;
           case '<': out.append("&lt;"); break;
           case '"': out.append("&quot;"); break;
           case '\n': {
             const std::size_t count = repeats(text, at);
             out.append_repeated("&#xA;", count);
             return count;
           }
           case '\t': out.append("&#x9;"); break;
           case '\r': out.append("&#xD;"); break;
           case 0x7F: out.append('\x7F'); break;  // allowed, only not printable
           default: out.append(kReplacement);
         }
         return 1;
       });
}

CdataWriter::CdataWriter(PieceWriter& out, LineFeeds line_feeds)
    : out_(out), line_feed_references_(line_feeds == LineFeeds::AsReferences) {
  out_.append("<![CDATA[");
}

void CdataWriter::open_section() {
  if (!open_) {
    out_.append("<![CDATA[");
    open_ = true;
  }
}

void CdataWriter::content(std::string_view bytes) {
  open_section();
  out_.append(bytes);
}

void CdataWriter::between_sections(std::string_view reference, std::size_t count) {
  if (open_) out_.append("]]>");
  open_ = false;
  out_.append_repeated(reference, count);
}

CdataWriter& CdataWriter::add(std::string_view text) {
  const auto open = [&] { open_section(); };
  const auto special = [&](std::size_t at) -> std::size_t {
    if (at == std::string_view::npos) {
      content(kReplacement);
      return 0;
    }
    const char c = text[at];
    // The characters before this one, in this text or the text added last.
    const char one_before = at >= 1 ? text[at - 1] : before_[0];
    const char two_before = at >= 2 ? text[at - 2] : at == 1 ? before_[0] : before_[1];
    switch (c) {
      case '\n': {
        const std::size_t count = repeats(text, at);
        between_sections("&#xA;", count);
        return count;
      }
      case '\r': between_sections("&#xD;", 1); break;
      case '>':
        // "]]>" would end the section: end it after "]]" and go on.
        if (one_before == ']' && two_before == ']') out_.append("]]><![CDATA[");
        content(">");
        break;
      case '?':
        if (one_before == '<') out_.append("]]><![CDATA[");
        content("?");
        break;
      case 0x7F: content("\x7F"); break;
      default: content(kReplacement);
    }
    return 1;
  };
  if (line_feed_references_) {
    walk<kCdataPlain>(out_, text, true, open, special);
  } else {
    walk<kCdataPlainWithLineFeeds>(out_, text, true, open, special);
  }
  remember_tail(text);
  return *this;
}

void CdataWriter::remember_tail(std::string_view text) {
  if (text.size() >= 2) {
    before_[0] = text[text.size() - 1];
    before_[1] = text[text.size() - 2];
  } else if (text.size() == 1) {
    before_[1] = before_[0];
    before_[0] = text[0];
  }
}

void CdataWriter::finish() { out_.append(open_ ? "]]>" : "<![CDATA[]]>"); }

void write_cdata(PieceWriter& out, std::string_view text) { CdataWriter(out).add(text).finish(); }

void write_repaired(PieceWriter& out, std::string_view text) {
  walk<kAsciiPlain>(out, text, false, [] {},
                    [&](std::size_t) -> std::size_t {
                      out.append(kReplacement);
                      return 0;
                    });
}

std::string escaped_string(std::string_view text, void (*write)(PieceWriter& out, std::string_view text)) {
  StringSink sink;
  PieceWriter out(sink);
  write(out, text);
  (void)out.end_piece();  // a string cannot fail
  return sink.str();
}

}  // namespace runner
