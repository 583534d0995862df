// lookup.cpp - the database search and loading of a description file.
#include "runner/term/lookup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "runner/runtime/utf8.h"
#include "runner/term/compiled_parser.h"

namespace runner {
namespace {

using Loaded = TextResult<TerminalDescription>;

constexpr std::string_view kDefaultDirectory = "/usr/share/terminfo";

// A description never needs more: header, names, booleans, numbers, offsets
// and string table are each bounded by their 16-bit sizes, and what follows
// the string table is not read. A larger file is read only this far.
constexpr std::size_t kMaxDescriptionBytes = 1 << 17;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> home_directory(const Environment& env) {
  if (auto home = env.get("HOME"); home && !home->empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::vector<std::string> search_directories(const Environment& env) {
  std::vector<std::string> dirs;
  if (auto dir = env.get("TERMINFO")) dirs.push_back(*dir);
  if (auto list = env.get_text("TERMINFO_DIRS")) {
    for (std::size_t start = 0;;) {
      const std::size_t colon = list->find(':', start);
      std::string entry = list->substr(start, colon - start);
      dirs.push_back(entry.empty() ? std::string(kDefaultDirectory) : std::move(entry));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  } else {
    if (auto home = home_directory(env)) dirs.push_back(*home + "/.terminfo");
    for (const char* dir :
         {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
      dirs.emplace_back(dir);
    }
  }
  return dirs;
}

std::string hex(std::uint32_t value) {
  char buf[8];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value, 16).ptr);
}

Loaded read_description(const std::string& path) {
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Loaded::failure(path + ": " + std::strerror(errno));
  auto fail = [fd, &path](int code) {
    ::close(fd);
    return Loaded::failure(path + ": " + std::strerror(code));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  // Only a regular file has a size to read up to; a FIFO or device could
  // block or never end.
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Loaded::failure(path + ": not a regular file");
  }
  const auto size = static_cast<std::size_t>(st.st_size < 0 ? 0 : st.st_size);
  std::string bytes(std::min(size, kMaxDescriptionBytes), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;  // the file shrank since fstat
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return parse_compiled_description(bytes);
}

Loaded load_from_database(const std::string& term, const Environment& env) {
  if (term.empty()) return Loaded::failure("TERM is empty");
  auto path = find_description_file(term, env);
  if (!path) return Loaded::failure("terminfo file not found");
  return read_description(*path);
}

}  // namespace

std::optional<std::string> find_description_file(std::string_view term, const Environment& env) {
  // A type names a file inside a database directory, never a path elsewhere.
  if (term.empty() || term.find('/') != std::string_view::npos) return std::nullopt;
  const auto [first, code] = first_utf8_char(term);
  for (const std::string& dir : search_directories(env)) {
    if (!is_directory(dir)) continue;
    for (const std::string& sub : {std::string(first), hex(code)}) {
      std::string path = dir + "/" + sub + "/" + std::string(term);
      if (exists(path)) return path;
    }
  }
  return std::nullopt;
}

TextResult<TerminalDescription> load_terminal_description(const Environment& env) {
  auto term = env.get_text("TERM");
  if (!term) return Loaded::failure("TERM is not set or not valid UTF-8");
  Loaded loaded = load_from_database(*term, env);
  if (!loaded && env.get("MSYSCON") == "mintty.exe") return builtin_msys_description();
  return loaded;
}

TerminalDescription builtin_msys_description() {
  TerminalDescription desc;
  desc.names = {"cygwin"};
  desc.numbers = {{"colors", 8}};
  desc.strings = {
      {"sgr0", "\x1b[0m"},
      {"bold", "\x1b[1m"},
      {"setaf", "\x1b[3%p1%dm"},
      {"setab", "\x1b[4%p1%dm"},
  };
  return desc;
}

}  // namespace runner
