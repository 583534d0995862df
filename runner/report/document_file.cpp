// document_file.cpp - publishing a whole document by rename.
#include "runner/report/document_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace runner {

namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// A new file in `directory` named after `base`, open for writing; its
/// name in `name`.
int make_temporary(const std::string& directory, const std::string& base, std::string& name) {
  std::string pattern = directory + "/." + base + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd >= 0) name.assign(buffer.data());
  return fd;
}

/// A scratch file without a name in `directory` (on a file system without
/// unnamed files, a named one unlinked at once); -1 with errno set when
/// neither can be had.
int open_scratch(const std::string& directory, const std::string& base) {
  int scratch = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (scratch < 0 && errno != ENOENT && errno != EACCES && errno != ENOTDIR) {
    std::string name;
    scratch = make_temporary(directory, base, name);
    if (scratch >= 0) ::unlink(name.c_str());
  }
  return scratch;
}

/// Writes all of `bytes` at `at` in `fd`.
IoStatus write_at(int fd, std::string_view bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::last_os_error();
    if (n == 0) return IoError::simple(ErrorKind::WriteZero);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

/// Copies the bytes from `begin` to `end` of `from` to `to`, at the same
/// offsets.
IoStatus copy_range(int from, int to, std::uint64_t begin, std::uint64_t end) {
  loff_t offset = static_cast<loff_t>(begin);
  bool in_kernel = true;
  char buffer[64 * 1024];
  while (static_cast<std::uint64_t>(offset) < end) {
    const std::size_t left = static_cast<std::size_t>(end - static_cast<std::uint64_t>(offset));
    ssize_t n;
    if (in_kernel) {
      loff_t out = offset;
      n = ::copy_file_range(from, &offset, to, &out, left, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;  // a file system that cannot: copy through here
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return IoError::last_os_error();
      if (n == 0) return IoError::simple(ErrorKind::UnexpectedEof);
      continue;
    }
    n = ::pread(from, buffer, std::min(left, sizeof buffer), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::last_os_error();
    if (n == 0) return IoError::simple(ErrorKind::UnexpectedEof);
    if (IoStatus s =
            write_at(to, std::string_view(buffer, static_cast<std::size_t>(n)), static_cast<std::uint64_t>(offset));
        !s) {
      return s;
    }
    offset += n;
  }
  return {};
}

// `path` with every symbolic link at its end followed (a link's relative
// target counts from the link's directory), so that a publication renames
// over the file the link names instead of replacing the link; at most 40
// links, as the kernel allows.
std::string followed_path(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) break;
    const std::string text(target.data(), static_cast<std::size_t>(n));
    path = text.front() == '/' ? text : directory_of(path) + "/" + text;
  }
  return path;
}

// Locks the file at `path`, when there is one, for one document: the
// descriptor that holds the lock, -1 when there is no file, or the error.
// A file renamed away while it was being locked is not the path's any more:
// the one now there is taken instead.
IoResult<int> hold_existing(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? IoResult<int>(-1) : IoResult<int>(IoError::last_os_error());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return IoError::with_message(ErrorKind::ResourceBusy, "another run is writing it");
      return IoError::os(error);
    }
    struct stat held, now;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      return fd;
    }
    ::close(fd);
  }
}

/// The hidden name of replica `index` (0 or 1) of the document `base`.
std::string replica_name(const std::string& directory, const std::string& base, std::size_t index) {
  return directory + "/." + base + (index == 0 ? ".replica-a" : ".replica-b");
}

/// The replica named `name`, empty and locked (before it is ever the path's,
/// so the lock never lapses), with the mode `mode`. One a run killed without
/// the chance to remove it left behind is taken over, or left to the path
/// when it is the file `held` (the path's, locked here, or -1) too; one that
/// another run holds is refused.
IoResult<int> open_replica(const std::string& name, mode_t mode, int held) {
  struct stat at_path {};
  if (held >= 0 && ::fstat(held, &at_path) != 0) return IoError::last_os_error();
  for (int flags = O_CREAT;; flags = O_CREAT | O_EXCL) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | flags, 0600);
    if (fd < 0) return IoError::last_os_error();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const IoError error = IoError::last_os_error();
      ::close(fd);
      return error;
    }
    // A left replica that is the document at the path as well (a killed
    // run's last, locked here through the path) stays that document: a new
    // file takes the name.
    if (held >= 0 && st.st_ino == at_path.st_ino && st.st_dev == at_path.st_dev && !(flags & O_EXCL)) {
      ::close(fd);
      if (::unlink(name.c_str()) != 0) return IoError::last_os_error();
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return IoError::with_message(ErrorKind::ResourceBusy, "another run is writing it");
      return IoError::os(error);
    }
    // A lease's break would be signalled with SIGIO, whose default ends the
    // process; SIGURG's is to ignore it (see others_have_open).
    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, mode) != 0 || ::fcntl(fd, F_SETSIG, SIGURG) != 0) {
      const IoError error = IoError::last_os_error();
      ::close(fd);
      return error;
    }
    return fd;
  }
}

/// Whether some other open file (a reader's) holds the file of `fd`, which
/// is open for writing: a write lease is granted only on a file that no one
/// else has open. Taken and given back at once, as a question; when the
/// system cannot tell (a file system without leases), the answer is yes.
bool others_have_open(int fd) {
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return true;
  (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  return false;
}

/// `text` padded with spaces to `room` bytes.
std::string padded(std::string text, std::size_t room) {
  if (text.size() < room) text.append(room - text.size(), ' ');
  return text;
}

}  // namespace

DocumentFile::DocumentFile(std::string path, std::string directory, int stream, std::size_t head_room)
    : path_(std::move(path)), directory_(std::move(directory)), stream_(stream), head_room_(head_room) {}

DocumentFile::~DocumentFile() {
  remove_names();
  ::close(stream_);
  for (const Replica& replica : replicas_) {
    if (replica.fd >= 0) ::close(replica.fd);
  }
  if (held_ >= 0) ::close(held_);
}

void DocumentFile::remove_names() {
  std::lock_guard<std::mutex> lock(publish_mutex_);
  finished_ = true;
  for (Replica& replica : replicas_) {
    if (replica.name.empty()) continue;
    ::unlink(replica.name.c_str());
    replica.name.clear();
  }
}

void DocumentFile::finish() { remove_names(); }

IoResult<std::unique_ptr<DocumentFile>> DocumentFile::create(std::string path, std::size_t head_room) {
  path = followed_path(std::move(path));
  // Publishing renames over the path: a device node or a FIFO there would be
  // replaced by a regular file.
  if (struct stat st; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return IoError::with_message(ErrorKind::InvalidInput,
                                 "not a regular file (the document is replaced as a whole at every update)");
  }
  IoResult<int> held = hold_existing(path);
  if (!held) return held.error();
  std::string directory = directory_of(path);
  const int stream = open_scratch(directory, base_of(path));
  if (stream < 0) {
    const IoError error = IoError::last_os_error();
    if (held.value() >= 0) ::close(held.value());
    return error;
  }
  auto file = std::unique_ptr<DocumentFile>(new DocumentFile(std::move(path), std::move(directory), stream, head_room));
  file->held_ = held.value();
  // Read while no other thread of the run creates files.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  file->mode_ = 0666 & ~mask;
  for (std::size_t i = 0; i < 2; ++i) {
    std::string name = replica_name(file->directory_, base_of(file->path_), i);
    IoResult<int> replica = open_replica(name, file->mode_, file->held_);
    if (!replica) return replica.error();  // the destructor removes what was made
    file->replicas_[i].fd = replica.value();
    file->replicas_[i].name = std::move(name);
  }
  // The head's room opens the stream.
  if (IoStatus s = file->write(std::string(head_room, ' ')); !s) return s.error();
  return file;
}

IoStatus DocumentFile::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() < kBufferLimit) {
    buffer_ += bytes;
    return {};
  }
  if (IoStatus s = flush(); !s) return s;
  if (bytes.size() < kBufferLimit) {
    buffer_ += bytes;
    return {};
  }
  if (IoStatus s = FdSink(stream_, /*owned=*/false).write(bytes); !s) return s;
  stream_size_ += bytes.size();
  return {};
}

IoStatus DocumentFile::flush() {
  if (buffer_.empty()) return {};
  if (IoStatus s = FdSink(stream_, /*owned=*/false).write(buffer_); !s) return s;
  stream_size_ += buffer_.size();
  buffer_.clear();
  return {};
}

IoStatus DocumentFile::open_section(std::size_t room) {
  if (section_open_) return IoError::with_message(ErrorKind::InvalidInput, "a section is open already");
  if (IoStatus s = flush(); !s) return s;
  const std::uint64_t at = stream_size_;
  if (IoStatus s = write(std::string(room, ' ')); !s) return s;
  section_open_ = true;
  opening_at_ = at;
  opening_room_ = room;
  return {};
}

IoStatus DocumentFile::close_section(std::string_view opening, std::string_view closing) {
  if (!section_open_) return IoError::with_message(ErrorKind::InvalidInput, "no section is open");
  if (opening.size() > opening_room_) return IoError::with_message(ErrorKind::InvalidInput, "opening beyond its room");
  const Patch patch{++sequence_, opening_at_, padded(std::string(opening), opening_room_)};
  if (IoStatus s = flush(); !s) return s;
  // Into the scratch file (a replica that copies the room from now on gets
  // it there; a publication that copies it meanwhile writes its own opening
  // over it), and to each replica that has copied the room already.
  if (IoStatus s = write_at(stream_, patch.text, patch.at); !s) return s;
  if (IoStatus s = write(closing); !s) return s;
  section_open_ = false;
  std::lock_guard<std::mutex> lock(patches_mutex_);
  patches_[0].push_back(patch);
  patches_[1].push_back(patch);
  return {};
}

IoResult<DocumentFile::Snapshot> DocumentFile::snapshot(std::string head, std::string opening, std::string tail) {
  if (head.size() > head_room_ || (section_open_ ? opening.size() > opening_room_ : !opening.empty())) {
    return IoError::with_message(ErrorKind::InvalidInput, "a document's text beyond its room");
  }
  if (IoStatus s = flush(); !s) return s.error();
  Snapshot snapshot;
  snapshot.sequence = ++sequence_;
  snapshot.end = stream_size_;
  snapshot.head = padded(std::move(head), head_room_);
  if (section_open_) {
    snapshot.opening_at = opening_at_;
    snapshot.opening = padded(std::move(opening), opening_room_);
  }
  snapshot.tail = std::move(tail);
  return snapshot;
}

IoStatus DocumentFile::bring_up_to_date(Replica& replica, const Snapshot& snapshot, const std::vector<Patch>& patches) {
  if (IoStatus s = copy_range(stream_, replica.fd, replica.end, snapshot.end); !s) return s;
  if (IoStatus s = write_at(replica.fd, snapshot.head, 0); !s) return s;
  for (const Patch& patch : patches) {
    if (IoStatus s = write_at(replica.fd, patch.text, patch.at); !s) return s;
  }
  if (!snapshot.opening.empty()) {
    if (IoStatus s = write_at(replica.fd, snapshot.opening, snapshot.opening_at); !s) return s;
  }
  if (IoStatus s = write_at(replica.fd, snapshot.tail, snapshot.end); !s) return s;
  const std::uint64_t size = snapshot.end + snapshot.tail.size();
  if (replica.size > size && ::ftruncate(replica.fd, static_cast<off_t>(size)) != 0) return IoError::last_os_error();
  replica.end = snapshot.end;
  replica.size = size;
  return {};
}

IoStatus DocumentFile::replace(Replica& replica) {
  // The scratch file holds every sealed opening: none is left to patch.
  ::unlink(replica.name.c_str());
  ::close(replica.fd);
  replica.fd = -1;
  replica.end = replica.size = 0;
  IoResult<int> fresh = open_replica(replica.name, mode_, -1);
  if (!fresh) return fresh.error();
  replica.fd = fresh.value();
  return {};
}

IoStatus DocumentFile::rename_over_path(const Replica& replica) {
  // A second link is renamed over the path: the replica keeps its own name.
  const std::string link = replica.name + "~";
  if (::link(replica.name.c_str(), link.c_str()) != 0) {
    if (errno != EEXIST || ::unlink(link.c_str()) != 0 || ::link(replica.name.c_str(), link.c_str()) != 0) {
      return IoError::last_os_error();
    }
  }
  if (::rename(link.c_str(), path_.c_str()) != 0) {
    const IoError error = IoError::last_os_error();
    ::unlink(link.c_str());
    return error;
  }
  return {};
}

IoStatus DocumentFile::publish(const Snapshot& snapshot) {
  std::lock_guard<std::mutex> lock(publish_mutex_);
  if (!failed_.ok()) return failed_;
  if (finished_ || snapshot.sequence <= published_sequence_) return {};
  const int next = published_ == 0 ? 1 : 0;
  Replica& replica = replicas_[next];
  std::vector<Patch> patches;
  {
    // Openings sealed after the snapshot wait for a later one.
    std::lock_guard<std::mutex> patches_lock(patches_mutex_);
    std::vector<Patch>& queued = patches_[next];  // in the order they were sealed
    const auto later =
        std::find_if(queued.begin(), queued.end(), [&](const Patch& p) { return p.sequence > snapshot.sequence; });
    patches.assign(std::make_move_iterator(queued.begin()), std::make_move_iterator(later));
    queued.erase(queued.begin(), later);
  }
  IoStatus status;
  // A reader that opened the replica while it was at the path must keep
  // the document it found: it gets a new file, the whole document copied.
  if (replica.size > 0 && others_have_open(replica.fd)) status = replace(replica);
  if (status) status = bring_up_to_date(replica, snapshot, patches);
  if (status) status = rename_over_path(replica);
  if (!status) {
    failed_ = status;
    return status;
  }
  published_ = next;
  published_sequence_ = snapshot.sequence;
  if (held_ >= 0) {
    ::close(held_);
    held_ = -1;
  }
  return {};
}

}  // namespace runner
