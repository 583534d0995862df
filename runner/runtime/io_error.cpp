// io_error.cpp - error kinds, their names and the debug and display forms.
#include "runner/runtime/io_error.h"

#include "runner/runtime/utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace runner {

namespace {

// In the order of the enumeration, laid out as it is.
// clang-format off
constexpr std::string_view kKindNames[] = {
    "NotFound", "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable",
    "NetworkUnreachable", "ConnectionAborted", "NotConnected", "AddrInUse", "AddrNotAvailable",
    "NetworkDown", "BrokenPipe", "AlreadyExists", "WouldBlock", "NotADirectory", "IsADirectory",
    "DirectoryNotEmpty", "ReadOnlyFilesystem", "FilesystemLoop", "StaleNetworkFileHandle",
    "InvalidInput", "InvalidData", "TimedOut", "WriteZero", "StorageFull", "NotSeekable",
    "QuotaExceeded", "FileTooLarge", "ResourceBusy", "ExecutableFileBusy", "Deadlock",
    "CrossesDevices", "TooManyLinks", "InvalidFilename", "ArgumentListTooLong", "Interrupted",
    "Unsupported", "UnexpectedEof", "OutOfMemory", "InProgress", "Other", "Uncategorized",
};
// clang-format on
static_assert(std::size(kKindNames) == static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kKindNames) ? kKindNames[index] : kKindNames[std::size(kKindNames) - 1];
}

ErrorKind kind_of_errno(int code) {
  switch (code) {
    case EPERM: case EACCES: return ErrorKind::PermissionDenied;
    case ENOENT: return ErrorKind::NotFound;
    case EINTR: return ErrorKind::Interrupted;
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EAGAIN: return ErrorKind::WouldBlock;  // == EWOULDBLOCK on Linux
    case ENOMEM: return ErrorKind::OutOfMemory;
    case EBUSY: return ErrorKind::ResourceBusy;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EXDEV: return ErrorKind::CrossesDevices;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case EISDIR: return ErrorKind::IsADirectory;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case EFBIG: return ErrorKind::FileTooLarge;
    case ENOSPC: return ErrorKind::StorageFull;
    case ESPIPE: return ErrorKind::NotSeekable;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case EMLINK: return ErrorKind::TooManyLinks;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EDEADLK: return ErrorKind::Deadlock;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case ENOSYS: case ENOTSUP: return ErrorKind::Unsupported;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case ELOOP: return ErrorKind::FilesystemLoop;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case ENETDOWN: return ErrorKind::NetworkDown;
    case ENETUNREACH: return ErrorKind::NetworkUnreachable;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ENOTCONN: return ErrorKind::NotConnected;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case EHOSTUNREACH: return ErrorKind::HostUnreachable;
    case EINPROGRESS: return ErrorKind::InProgress;
    case ESTALE: return ErrorKind::StaleNetworkFileHandle;
    case EDQUOT: return ErrorKind::QuotaExceeded;
    default: return ErrorKind::Uncategorized;
  }
}

namespace {

// A description of what each kind means, for the display form of errors that
// carry only a kind.
std::string_view kind_description(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "entity not found";
    case ErrorKind::PermissionDenied: return "permission denied";
    case ErrorKind::BrokenPipe: return "broken pipe";
    case ErrorKind::AlreadyExists: return "entity already exists";
    case ErrorKind::WouldBlock: return "operation would block";
    case ErrorKind::InvalidInput: return "invalid input parameter";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::TimedOut: return "timed out";
    case ErrorKind::WriteZero: return "write zero";
    case ErrorKind::Interrupted: return "operation interrupted";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::UnexpectedEof: return "unexpected end of file";
    case ErrorKind::OutOfMemory: return "out of memory";
    case ErrorKind::Other: return "other error";
    default: return "uncategorized error";
  }
}

std::string os_message(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return utf8_lossy(text ? text : "");
}

}  // namespace

IoError IoError::os(int code) { return IoError(Os{code}); }
IoError IoError::last_os_error() { return os(errno); }
IoError IoError::simple(ErrorKind kind) { return IoError(Simple{kind}); }
IoError IoError::with_message(ErrorKind kind, std::string message) {
  return IoError(Message{kind, std::move(message)});
}
IoError IoError::custom(ErrorKind kind, IoError inner) {
  return IoError(Custom{kind, std::make_shared<const IoError>(std::move(inner))});
}

ErrorKind IoError::kind() const {
  struct Visitor {
    ErrorKind operator()(const Os& e) const { return kind_of_errno(e.code); }
    ErrorKind operator()(const Simple& e) const { return e.kind; }
    ErrorKind operator()(const Message& e) const { return e.kind; }
    ErrorKind operator()(const Custom& e) const { return e.kind; }
  };
  return std::visit(Visitor{}, repr_);
}

int IoError::os_code() const {
  const Os* os = std::get_if<Os>(&repr_);
  return os ? os->code : 0;
}

std::string IoError::debug() const {
  struct Visitor {
    std::string operator()(const Os& e) const {
      return "Os { code: " + std::to_string(e.code) + ", kind: " +
             std::string(kind_name(kind_of_errno(e.code))) + ", message: " +
             debug_quote(os_message(e.code)) + " }";
    }
    std::string operator()(const Simple& e) const {
      return "Kind(" + std::string(kind_name(e.kind)) + ")";
    }
    std::string operator()(const Message& e) const {
      return "Error { kind: " + std::string(kind_name(e.kind)) + ", message: " +
             debug_quote(e.message) + " }";
    }
    std::string operator()(const Custom& e) const {
      return "Custom { kind: " + std::string(kind_name(e.kind)) + ", error: " + e.inner->debug() +
             " }";
    }
  };
  return std::visit(Visitor{}, repr_);
}

std::string IoError::display() const {
  struct Visitor {
    std::string operator()(const Os& e) const {
      return os_message(e.code) + " (os error " + std::to_string(e.code) + ")";
    }
    std::string operator()(const Simple& e) const { return std::string(kind_description(e.kind)); }
    std::string operator()(const Message& e) const { return e.message; }
    std::string operator()(const Custom& e) const { return e.inner->display(); }
  };
  return std::visit(Visitor{}, repr_);
}

std::string debug_quote(std::string_view text) {
  const std::string clean = utf8_lossy(text);
  std::string out = "\"";
  for (const char c : clean) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace runner
