// text_escape.h - text escaped for the machine-readable reports in one pass,
// straight into the report's sink.
//
// A report may carry megabytes of captured output. Escaping never builds the
// escaped text, nor a repaired copy of it: each writer walks the bytes once,
// repairs invalid UTF-8 (each maximal invalid subpart becomes U+FFFD) as it
// goes, and appends to a PieceWriter, which hands the bytes on in chunks.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "runner/runtime/byte_sink.h"

namespace runner {

/// Collects one piece of a report (a JSON line, an XML element) for a sink.
/// A piece shorter than the chunk size goes out in one write at end_piece();
/// a longer one goes out in writes of about the chunk size as it is built.
/// After the first failed write nothing more is written; end_piece() returns
/// that error.
class PieceWriter {
 public:
  static constexpr std::size_t kDefaultChunk = std::size_t{1} << 20;
  /// The room restart() keeps.
  static constexpr std::size_t kKeptRoom = std::size_t{64} << 10;
  explicit PieceWriter(ByteSink& sink, std::size_t chunk = kDefaultChunk) : sink_(sink), chunk_(chunk) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  void append(std::string_view bytes) {
    if (bytes.size() <= buffer_.size() - used_) {
      std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    append_slow(bytes);
  }
  void append(char c) {
    if (used_ < buffer_.size()) {
      buffer_[used_++] = c;
      return;
    }
    append_slow(std::string_view(&c, 1));
  }
  /// Room for `n` more bytes at the end of the piece, to be filled and then
  /// kept, all or in part, with commit(). Valid until the next call.
  char* room(std::size_t n) {
    if (n <= buffer_.size() - used_) return buffer_.data() + used_;
    return room_slow(n);
  }
  void commit(std::size_t n) { used_ += n; }
  /// `unit` `count` times over (a run of blank lines, of one escape).
  void append_repeated(std::string_view unit, std::size_t count);
  /// Writes what is collected and returns the first error of this writer.
  IoStatus end_piece();
  /// Starts a new piece, keeping the room of earlier ones (a writer kept for
  /// many short pieces allocates once); an earlier error is forgotten.
  void restart();

 private:
  void append_slow(std::string_view bytes);
  char* room_slow(std::size_t n);
  void hand_on();
  ByteSink& sink_;
  std::size_t chunk_;
  std::string buffer_;     // grows up to the chunk size; bytes past `used_` are room
  std::size_t used_ = 0;
  IoStatus status_;
};

/// `text` as a JSON string: quoted, '"' and '\\' escaped, the five short
/// escapes \b \t \n \f \r, every other control character and 0x7F as \u00xx
/// (lower-case hex), and everything else, repaired, as itself.
void write_json_string(PieceWriter& out, std::string_view text);

/// The parts as one JSON string, written as write_json_string writes a
/// text (each part is repaired on its own: a character must not be split
/// between two).
void write_json_string(PieceWriter& out, std::initializer_list<std::string_view> parts);

/// `text` as an XML attribute value (without the quotes): repaired, with
/// characters XML 1.0 forbids as U+FFFD, and '&', '<', '"', line feed, tab
/// and carriage return as references, so the value reads back unchanged and
/// never holds a line feed.
void write_xml_attribute(PieceWriter& out, std::string_view text);

/// Text as XML character data in CDATA sections, written as it is added:
/// repaired, characters XML 1.0 forbids as U+FFFD, "]]>" and "<?" split
/// across sections, and each line feed and carriage return written as a
/// reference ("&#xA;", "&#xD;") between sections, so that it reads back as
/// itself, with no empty section between two of them. The first section is
/// opened at once and the last one closed by finish(), even when empty.
/// With `LineFeeds::InText`, line feeds stay in the sections as they are
/// (readers keep them there), for documents that need not be one line.
class CdataWriter {
 public:
  enum class LineFeeds { AsReferences, InText };
  explicit CdataWriter(PieceWriter& out, LineFeeds line_feeds = LineFeeds::AsReferences);
  /// Adds text; several calls read as one text (each part is repaired on its
  /// own, so a character must not be split between two).
  CdataWriter& add(std::string_view text);
  void finish();

 private:
  void open_section();
  void content(std::string_view bytes);
  void between_sections(std::string_view reference, std::size_t count);
  /// Keeps the last two characters of `text` for the next add.
  void remember_tail(std::string_view text);
  PieceWriter& out_;
  bool line_feed_references_;
  bool open_ = true;   // inside a section; false after a reference
  char before_[2] = {};  // the two characters before the next one, last first
};

/// `text` in CDATA sections, as CdataWriter writes it.
void write_cdata(PieceWriter& out, std::string_view text);

/// `text` repaired: valid runs as they are, each maximal invalid subpart of
/// UTF-8 as U+FFFD (what utf8_lossy returns, without the copy).
void write_repaired(PieceWriter& out, std::string_view text);

/// `text` as `write` writes it (write_xml_attribute, write_json_string,
/// write_cdata, write_repaired), as a string: for short texts a format keeps
/// or joins, never for captured output on its way to a sink.
std::string escaped_string(std::string_view text, void (*write)(PieceWriter& out, std::string_view text));

}  // namespace runner
