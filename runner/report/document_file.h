// document_file.h - a report file that always holds a whole document, kept
// whole at a cost in proportion to what changed.
//
// A document is a head, a stream and a tail. The stream only grows (what
// write() appends) but for the openings of its sections: room kept in it for
// text that changes until its section ends (a start tag and its counts). The
// head is such room too, of a size fixed at creation. The stream waits in a
// scratch file without a name in the path's directory, so that a large
// document costs no memory.
//
// Two replicas of the document, files of their own in that directory under
// hidden names (".{file}.replica-a" and "-b"), take turns at the path. Publishing brings
// the one that is not at the path up to date (what the stream gained since
// that replica was last published, copied inside the kernel; the head; the
// open section's opening and those of the sections ended since; the tail)
// and renames it over the path through a second hard link, so that it keeps
// its hidden name for its next turn. A publication thus costs what changed
// since the one before the last, never the whole document, and it needs
// none of what the writers of the stream hold: they go on while it copies
// (snapshot() is the one call that must not run beside them, and it only
// notes where the stream ends). A reader, or a run killed at any moment,
// finds the previous document or the new one, never a part of one. A reader
// may keep a document open as long as it likes: a replica that another open
// file still holds when its turn comes (a write lease, asked for and given
// back at once, tells) is left to it, and a new file takes its place, the
// whole document copied into it; on a file system without leases that is
// every publication's cost. The hidden
// names go with the document; a run killed without the chance to remove them
// (SIGKILL) leaves them, and the next document at the same path takes them
// over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runtime/byte_sink.h"

namespace runner {

class DocumentFile final : public ByteSink {
 public:
  /// Prepares a document at `path` (nothing is published yet) whose head
  /// takes at most `head_room` bytes. A symbolic link at `path` is followed:
  /// the document goes to the file it names. Fails when that is something
  /// other than a regular file (a device node, a FIFO: publishing would
  /// replace it), when another document holds it (each holds an exclusive
  /// lock on the file at its path and on its replicas, from creation and
  /// across every publication), or when its directory cannot hold the
  /// scratch file and the replicas.
  static IoResult<std::unique_ptr<DocumentFile>> create(std::string path, std::size_t head_room);
  /// Removes the replicas' hidden names; the document at the path stays.
  ~DocumentFile() override;
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;

  /// Appends to the stream.
  IoStatus write(std::string_view bytes) override;
  /// Moves the stream's buffered bytes to the scratch file.
  IoStatus flush() override;

  /// Starts a section at the end of the stream, with `room` bytes for its
  /// opening. A section still open is an error.
  IoStatus open_section(std::size_t room);
  /// Ends the open section: its opening is `opening` from now on, and
  /// `closing` follows its body in the stream.
  IoStatus close_section(std::string_view opening, std::string_view closing);

  /// The document at one moment, for publish().
  struct Snapshot {
    std::uint64_t sequence = 0;
    std::uint64_t end = 0;  // of the stream
    std::string head;
    std::uint64_t opening_at = 0;
    std::string opening;  // of the open section, when there is one
    std::string tail;
  };
  /// The document as it is now, with `head` (at most the head's room), the
  /// open section's `opening` (at most its room; empty without one) and
  /// `tail`. Must not run beside write(), flush() and the section calls; it
  /// flushes the stream's buffer and copies the three texts, nothing more.
  /// Room that a text leaves is filled with spaces.
  IoResult<Snapshot> snapshot(std::string head, std::string opening, std::string tail);

  /// Publishes `snapshot`, unless one taken after it is out already. Runs
  /// beside the stream's writers; publications take turns. On an error the
  /// path keeps the document it had, and every later publication fails
  /// with that error.
  IoStatus publish(const Snapshot& snapshot);

  /// Publishes nothing more and removes the replicas' hidden names now, for
  /// an ending that runs no destructor.
  void finish();

  const std::string& path() const { return path_; }
  std::size_t head_room() const { return head_room_; }

 private:
  struct Replica {
    int fd = -1;
    std::string name;        // its hidden path
    std::uint64_t end = 0;   // stream bytes it holds
    std::uint64_t size = 0;  // its length
  };
  /// A section's opening sealed after some replica holds its room.
  struct Patch {
    std::uint64_t sequence;
    std::uint64_t at;
    std::string text;
  };
  DocumentFile(std::string path, std::string directory, int stream, std::size_t head_room);
  IoStatus bring_up_to_date(Replica& replica, const Snapshot& snapshot, const std::vector<Patch>& patches);
  IoStatus rename_over_path(const Replica& replica);
  /// A new file for `replica`, empty, under its name.
  IoStatus replace(Replica& replica);
  void remove_names();

  std::string path_;
  std::string directory_;
  // The stream (guarded by the caller, as the class comment says).
  int stream_;
  std::size_t head_room_;
  unsigned mode_ = 0600;           // of the replicas
  std::uint64_t stream_size_ = 0;  // bytes in the scratch file
  std::string buffer_;             // stream bytes not yet in it
  bool section_open_ = false;
  std::uint64_t opening_at_ = 0;
  std::size_t opening_room_ = 0;
  std::uint64_t sequence_ = 0;  // of the last snapshot or sealed opening

  std::mutex patches_mutex_;       // guards patches_
  std::vector<Patch> patches_[2];  // per replica, until it applies them

  std::mutex publish_mutex_;  // guards everything below
  Replica replicas_[2];
  int published_ = -1;  // the replica at the path (-1: none yet)
  std::uint64_t published_sequence_ = 0;
  /// The file at the path before the first publication, locked (-1: none).
  int held_ = -1;
  IoStatus failed_;
  bool finished_ = false;
};

}  // namespace runner
