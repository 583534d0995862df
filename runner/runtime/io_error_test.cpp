// io_error_test.cpp - tests of I/O errors: debug and display forms, kinds of error numbers, quoting.
#include "runner/runtime/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace runner {
namespace {

TEST(IoError, DebugFormsOfTheFourShapes) {
  EXPECT_EQ(IoError::os(ENOENT).debug(),
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(IoError::simple(ErrorKind::InvalidData).debug(), "Kind(InvalidData)");
  EXPECT_EQ(IoError::with_message(ErrorKind::InvalidData, "bad \"cap\"\n").debug(),
            "Error { kind: InvalidData, message: \"bad \\\"cap\\\"\\n\" }");
  EXPECT_EQ(IoError::custom(ErrorKind::Other, IoError::os(EPIPE)).debug(),
            "Custom { kind: Other, error: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" } }");
}

// Each kind by its own enumerator, so a name out of order in the table shows.
TEST(IoError, EveryKindHasItsOwnName) {
#define QEL_KIND(name) {ErrorKind::name, #name}
  const std::pair<ErrorKind, std::string_view> kinds[] = {
      QEL_KIND(NotFound), QEL_KIND(PermissionDenied), QEL_KIND(ConnectionRefused), QEL_KIND(ConnectionReset),
      QEL_KIND(HostUnreachable), QEL_KIND(NetworkUnreachable), QEL_KIND(ConnectionAborted),
      QEL_KIND(NotConnected), QEL_KIND(AddrInUse), QEL_KIND(AddrNotAvailable), QEL_KIND(NetworkDown),
      QEL_KIND(BrokenPipe), QEL_KIND(AlreadyExists), QEL_KIND(WouldBlock), QEL_KIND(NotADirectory),
      QEL_KIND(IsADirectory), QEL_KIND(DirectoryNotEmpty), QEL_KIND(ReadOnlyFilesystem), QEL_KIND(FilesystemLoop),
      QEL_KIND(StaleNetworkFileHandle), QEL_KIND(InvalidInput), QEL_KIND(InvalidData), QEL_KIND(TimedOut),
      QEL_KIND(WriteZero), QEL_KIND(StorageFull), QEL_KIND(NotSeekable), QEL_KIND(QuotaExceeded),
      QEL_KIND(FileTooLarge), QEL_KIND(ResourceBusy), QEL_KIND(ExecutableFileBusy), QEL_KIND(Deadlock),
      QEL_KIND(CrossesDevices), QEL_KIND(TooManyLinks), QEL_KIND(InvalidFilename), QEL_KIND(ArgumentListTooLong),
      QEL_KIND(Interrupted), QEL_KIND(Unsupported), QEL_KIND(UnexpectedEof), QEL_KIND(OutOfMemory),
      QEL_KIND(InProgress), QEL_KIND(Other), QEL_KIND(Uncategorized),
  };
#undef QEL_KIND
  for (const auto& [kind, name] : kinds) EXPECT_EQ(kind_name(kind), name);
  EXPECT_EQ(kind_name(static_cast<ErrorKind>(999)), "Uncategorized");
}

TEST(IoError, DisplayForm) {
  EXPECT_EQ(IoError::os(EAGAIN).display(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(IoError::with_message(ErrorKind::InvalidData, "unknown %x").display(), "unknown %x");
}

TEST(IoError, KindOfErrorNumbers) {
  const struct { int code; const char* kind; } cases[] = {
      {EPERM, "PermissionDenied"},  {EACCES, "PermissionDenied"}, {ENOENT, "NotFound"},
      {EINTR, "Interrupted"},       {E2BIG, "ArgumentListTooLong"}, {EAGAIN, "WouldBlock"},
      {ENOMEM, "OutOfMemory"},      {ETXTBSY, "ExecutableFileBusy"}, {ENAMETOOLONG, "InvalidFilename"},
      {ENOSYS, "Unsupported"},      {ENOTSUP, "Unsupported"},     {ELOOP, "FilesystemLoop"},
      {ESTALE, "StaleNetworkFileHandle"}, {EDQUOT, "QuotaExceeded"},
      {EBUSY, "ResourceBusy"},      {EEXIST, "AlreadyExists"},    {EXDEV, "CrossesDevices"},
      {ENOTDIR, "NotADirectory"},   {EISDIR, "IsADirectory"},     {EINVAL, "InvalidInput"},
      {EFBIG, "FileTooLarge"},      {ENOSPC, "StorageFull"},      {ESPIPE, "NotSeekable"},
      {EROFS, "ReadOnlyFilesystem"}, {EMLINK, "TooManyLinks"},    {EPIPE, "BrokenPipe"},
      {EDEADLK, "Deadlock"},        {ENOTEMPTY, "DirectoryNotEmpty"}, {EADDRINUSE, "AddrInUse"},
      {EADDRNOTAVAIL, "AddrNotAvailable"}, {ENETDOWN, "NetworkDown"},
      {ENETUNREACH, "NetworkUnreachable"}, {ECONNABORTED, "ConnectionAborted"},
      {ECONNRESET, "ConnectionReset"}, {ENOTCONN, "NotConnected"}, {ETIMEDOUT, "TimedOut"},
      {ECONNREFUSED, "ConnectionRefused"}, {EHOSTUNREACH, "HostUnreachable"},
      {EINPROGRESS, "InProgress"},  {EALREADY, "Uncategorized"},  // a neighbour without a kind
      {0, "Uncategorized"},         {-1, "Uncategorized"},
      {EIO, "Uncategorized"},       // no kind of its own
      {9999, "Uncategorized"},      // not an error number at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_name(kind_of_errno(c.code)), c.kind) << c.code;
  }
}

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quote("a\"b\\c\t\r\n\x01\x7f"), "\"a\\\"b\\\\c\\t\\r\\n\\u{1}\\u{7f}\"");
  EXPECT_EQ(debug_quote("it's"), "\"it's\"");
}

}  // namespace
}  // namespace runner
