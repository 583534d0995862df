// document_file.h - a report file that always holds a whole document.
//
// A DocumentFile grows a body (the sink it is) and publishes head + body +
// tail as a new file beside its path that it then renames over the path. A
// reader, or a run killed at any moment, finds the previous document or the
// new one, never a part of one. The body waits in a scratch file without a
// name in the same directory, so that a large body costs no memory and
// publishing copies it inside the kernel.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runner/runtime/byte_sink.h"

namespace runner {

class DocumentFile final : public ByteSink {
 public:
  /// Prepares a document at `path` (nothing is published yet). A symbolic
  /// link at `path` is followed: the document goes to the file it names.
  /// Fails when that is something other than a regular file (a device node,
  /// a FIFO: publishing would replace it), when another document holds it
  /// (each holds an exclusive lock on the file at its path, from creation
  /// and across every publication), or when its directory cannot hold the
  /// scratch file.
  static IoResult<std::unique_ptr<DocumentFile>> create(std::string path);
  ~DocumentFile() override;
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;

  /// Appends to the body.
  IoStatus write(std::string_view bytes) override;
  /// Moves the body's buffered bytes to the scratch file.
  IoStatus flush() override;

  /// Writes `head`, the body and `tail` to a new file in the path's
  /// directory (mode 0666 less the umask) and renames it over the path. On
  /// an error the path keeps what it had.
  IoStatus publish(std::string_view head, std::string_view tail);

  /// As publish(head, tail), with the sealed sections between `head` and
  /// the body, and `before_body` right before it.
  IoStatus publish(std::string_view head, std::string_view before_body, std::string_view tail);

  /// Ends a section of the document: `before`, the body and `after` go to
  /// the end of the sealed part, which every publication writes after its
  /// head, and the body starts anew, empty. Costs what the body holds, in
  /// the kernel, and no memory.
  IoStatus seal(std::string_view before, std::string_view after);

  const std::string& path() const { return path_; }

 private:
  DocumentFile(std::string path, std::string directory, int scratch, unsigned mode);
  std::string path_;
  std::string directory_;
  int scratch_;
  int sealed_ = -1;  // the sealed sections (-1: none yet)
  std::size_t sealed_size_ = 0;
  /// The file at the path, locked for this document's life (-1: none yet).
  int held_ = -1;
  unsigned mode_;
  std::size_t body_size_ = 0;  // bytes in the scratch file
  std::string buffer_;         // body bytes not yet in it
};

}  // namespace runner
