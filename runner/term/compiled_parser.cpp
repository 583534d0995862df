// compiled_parser.cpp - the compiled terminfo format, read defensively.
#include "runner/term/compiled_parser.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "runner/runtime/utf8.h"

namespace runner {
namespace {

constexpr std::uint16_t kLegacyMagic = 0432;
constexpr std::uint16_t kWideMagic = 01036;
constexpr std::uint16_t kAbsentOffset = 0xFFFF;
constexpr std::uint16_t kEmptyOffset = 0xFFFE;

using Failure = TextResult<TerminalDescription>;

/// Little-endian reads over the input; every read checks the remaining length.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::string_view> take(std::size_t n) {
    if (bytes_.size() - pos_ < n) return std::nullopt;
    std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  /// Up to `n` bytes: fewer when the input ends first.
  std::string_view take_at_most(std::size_t n) {
    std::string_view out = bytes_.substr(pos_, n);
    pos_ += out.size();
    return out;
  }
  std::optional<std::uint8_t> u8() {
    auto b = take(1);
    if (!b) return std::nullopt;
    return static_cast<std::uint8_t>((*b)[0]);
  }
  std::optional<std::uint16_t> u16() { return little_endian<std::uint16_t>(2); }
  std::optional<std::uint32_t> u32() { return little_endian<std::uint32_t>(4); }

 private:
  template <class T>
  std::optional<T> little_endian(std::size_t width) {
    auto b = take(width);
    if (!b) return std::nullopt;
    T value = 0;
    for (std::size_t i = width; i-- > 0;) {
      value = static_cast<T>((value << 8) | static_cast<std::uint8_t>((*b)[i]));
    }
    return value;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

Failure truncated(std::string_view section) {
  return Failure::failure("unexpected end of file in " + std::string(section));
}

std::string octal(unsigned value) {
  char buf[16];
  auto end = std::to_chars(buf, buf + sizeof buf, value, 8).ptr;
  return std::string(buf, end);
}

}  // namespace

TextResult<TerminalDescription> parse_compiled_description(std::string_view bytes) {
  Reader in(bytes);

  auto magic = in.u16();
  if (!magic) return truncated("magic number");
  if (*magic != kLegacyMagic && *magic != kWideMagic) {
    return Failure::failure("invalid magic number, found " + octal(*magic));
  }
  const bool wide_numbers = *magic == kWideMagic;

  // names size, boolean count, number count, string-offset count, table size
  std::size_t header[5];
  for (std::size_t& field : header) {
    auto raw = in.u16();
    if (!raw) return truncated("header");
    const auto value = static_cast<std::int16_t>(*raw);
    if (value < -1) return Failure::failure("incompatible file: length fields must be  >= -1");
    field = value == -1 ? 0 : static_cast<std::size_t>(value);
  }
  const auto [names_size, boolean_count, number_count, offset_count, table_size] = header;

  if (names_size == 0) {
    return Failure::failure("incompatible file: names field must be at least 1 byte wide");
  }
  if (boolean_count > kMaxBooleans) {
    return Failure::failure("incompatible file: more booleans than expected");
  }
  if (number_count > kMaxNumbers) {
    return Failure::failure("incompatible file: more numbers than expected");
  }
  if (offset_count > kMaxStrings) {
    return Failure::failure("incompatible file: more string offsets than expected");
  }

  TerminalDescription desc;

  auto names = in.take(names_size - 1);
  if (!names) return truncated("names");
  if (!is_valid_utf8(*names)) return Failure::failure("input not utf-8");
  for (std::size_t start = 0;;) {
    const std::size_t bar = names->find('|', start);
    desc.names.emplace_back(names->substr(start, bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  auto terminator = in.u8();
  if (!terminator) return truncated("names");
  if (*terminator != 0) {
    return Failure::failure("incompatible file: missing null terminator for names section");
  }

  for (std::size_t i = 0; i < boolean_count; ++i) {
    auto value = in.u8();
    if (!value) return truncated("booleans");
    if (*value == 1) desc.booleans.emplace(boolean_name(i), true);
  }

  // Numbers start on an even offset.
  if ((names_size + boolean_count) % 2 != 0 && !in.u8()) return truncated("padding");

  for (std::size_t i = 0; i < number_count; ++i) {
    std::optional<std::uint32_t> value;
    bool absent = false;
    if (wide_numbers) {
      value = in.u32();
      absent = value == 0xFFFFFFFFu;
    } else {
      auto narrow = in.u16();
      if (narrow) value = *narrow;
      absent = narrow == 0xFFFF;
    }
    if (!value) return truncated("numbers");
    if (!absent) desc.numbers.emplace(number_name(i), *value);
  }

  if (offset_count > 0) {
    std::uint16_t offsets[kMaxStrings];
    for (std::size_t i = 0; i < offset_count; ++i) {
      auto offset = in.u16();
      if (!offset) return truncated("string offsets");
      offsets[i] = *offset;
    }
    const std::string_view table = in.take_at_most(table_size);
    for (std::size_t i = 0; i < offset_count; ++i) {
      const std::uint16_t offset = offsets[i];
      if (offset == kAbsentOffset) continue;
      if (offset == kEmptyOffset) {
        desc.strings.emplace(string_name(i), std::string());
        continue;
      }
      if (offset > table.size()) {
        return Failure::failure("invalid file: string offset " + std::to_string(offset) +
                                " beyond the string table of " + std::to_string(table.size()) +
                                " bytes");
      }
      const std::size_t nul = table.find('\0', offset);
      if (nul == std::string_view::npos) {
        return Failure::failure("invalid file: missing NUL in string_table");
      }
      desc.strings.emplace(string_name(i), std::string(table.substr(offset, nul - offset)));
    }
  }
  return desc;
}

}  // namespace runner
