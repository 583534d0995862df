// document_file.cpp - publishing a whole document by rename.
#include "runner/report/document_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

/// Copies the bytes from `begin` to `end` of `from` to the end of `to`.
IoStatus copy_body(int from, int to, std::size_t begin, std::size_t end) {
  loff_t offset = static_cast<loff_t>(begin);
  bool in_kernel = true;
  char buffer[64 * 1024];
  while (static_cast<std::size_t>(offset) < end) {
    const std::size_t left = end - static_cast<std::size_t>(offset);
    ssize_t n;
    if (in_kernel) {
      n = ::copy_file_range(from, &offset, to, nullptr, left, 0);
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
    if (IoStatus s = FdSink(to).write(std::string_view(buffer, static_cast<std::size_t>(n))); !s) return s;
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

}  // namespace

DocumentFile::DocumentFile(std::string path, std::string directory, int scratch, unsigned mode)
    : path_(std::move(path)), directory_(std::move(directory)), scratch_(scratch), mode_(mode) {}

DocumentFile::~DocumentFile() {
  ::close(scratch_);
  if (sealed_ >= 0) ::close(sealed_);
  if (held_ >= 0) ::close(held_);
}

IoResult<std::unique_ptr<DocumentFile>> DocumentFile::create(std::string path) {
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
  const int scratch = open_scratch(directory, base_of(path));
  if (scratch < 0) {
    const IoError error = IoError::last_os_error();
    if (held.value() >= 0) ::close(held.value());
    return error;
  }
  // Read while no other thread of the run creates files.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  auto file =
      std::unique_ptr<DocumentFile>(new DocumentFile(std::move(path), std::move(directory), scratch, 0666 & ~mask));
  file->held_ = held.value();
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
  if (IoStatus s = FdSink(scratch_).write(bytes); !s) return s;
  body_size_ += bytes.size();
  return {};
}

IoStatus DocumentFile::flush() {
  if (buffer_.empty()) return {};
  if (IoStatus s = FdSink(scratch_).write(buffer_); !s) return s;
  body_size_ += buffer_.size();
  buffer_.clear();
  return {};
}

IoStatus DocumentFile::publish(std::string_view head, std::string_view tail) { return publish(head, {}, tail); }

IoStatus DocumentFile::seal(std::string_view before, std::string_view after) {
  if (IoStatus s = flush(); !s) return s;
  if (sealed_ < 0) {
    sealed_ = open_scratch(directory_, base_of(path_));
    if (sealed_ < 0) return IoError::last_os_error();
  }
  FdSink out(sealed_, /*owned=*/false);
  IoStatus status = out.write(before);
  if (status) status = copy_body(scratch_, sealed_, 0, body_size_);
  if (status) status = out.write(after);
  if (!status) {
    // The sealed part keeps what it had; a half-written section goes.
    (void)::ftruncate(sealed_, static_cast<off_t>(sealed_size_));
    (void)::lseek(sealed_, static_cast<off_t>(sealed_size_), SEEK_SET);
    return status;
  }
  sealed_size_ += before.size() + body_size_ + after.size();
  if (::ftruncate(scratch_, 0) != 0 || ::lseek(scratch_, 0, SEEK_SET) != 0) return IoError::last_os_error();
  body_size_ = 0;
  return {};
}

IoStatus DocumentFile::publish(std::string_view head, std::string_view before_body, std::string_view tail) {
  if (IoStatus s = flush(); !s) return s;
  std::string name;
  const int fd = make_temporary(directory_, base_of(path_), name);
  if (fd < 0) return IoError::last_os_error();
  IoStatus status;
  // Locked before it is the path's, so the lock never lapses; held by a
  // second descriptor, since closing this one reports a failed write.
  const int keep = ::flock(fd, LOCK_EX) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  if (keep < 0) status = IoError::last_os_error();
  if (status && ::fchmod(fd, mode_) != 0) status = IoError::last_os_error();
  FdSink out(fd, /*owned=*/false);
  if (status) status = out.write(head);
  if (status && sealed_size_ > 0) status = copy_body(sealed_, fd, 0, sealed_size_);
  if (status) status = out.write(before_body);
  if (status) status = copy_body(scratch_, fd, 0, body_size_);
  if (status) status = out.write(tail);
  if (::close(fd) != 0 && status) status = IoError::last_os_error();
  if (status && ::rename(name.c_str(), path_.c_str()) != 0) status = IoError::last_os_error();
  if (!status) {
    ::unlink(name.c_str());
    if (keep >= 0) ::close(keep);
    return status;
  }
  if (held_ >= 0) ::close(held_);
  held_ = keep;
  return status;
}

}  // namespace runner
