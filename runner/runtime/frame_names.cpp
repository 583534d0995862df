// frame_names.cpp - symbol tables of object files and demangled names.
#include "runner/runtime/frame_names.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace runner {

// The functions of one object: start, size and name, sorted by start.
class FrameNamer::SymbolTable {
 public:
  struct Function {
    std::uint64_t start;
    std::uint64_t size;
    std::string name;
  };

  /// The function that holds the address `at` (relative to the object's
  /// load bias), or null.
  const Function* find(std::uint64_t at) const {
    auto after = std::upper_bound(functions_.begin(), functions_.end(), at,
                                  [](std::uint64_t a, const Function& f) { return a < f.start; });
    if (after == functions_.begin()) return nullptr;
    const Function& f = *(after - 1);
    return at < f.start + std::max<std::uint64_t>(f.size, 1) ? &f : nullptr;
  }

  /// Reads the full symbol table (else the dynamic one) of the ELF file
  /// `path`; an empty table when the file cannot be read or is malformed.
  static std::unique_ptr<const SymbolTable> read(const std::string& path);

 private:
  std::vector<Function> functions_;
};

namespace {

using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);
using Sym = ElfW(Sym);

// Symbol tables larger than this are not read (a debug build's is about 1 MiB).
constexpr std::uint64_t kMaxTableBytes = 64u << 20;

bool read_at(int fd, std::uint64_t offset, std::uint64_t size, std::string& out) {
  if (size > kMaxTableBytes) return false;
  out.resize(size);
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

template <class T>
T read_struct(const std::string& bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The path of the object whose link map entry is `map`: the executable's own
// entry has an empty name.
std::string object_path(const link_map* map) {
  if (map->l_name != nullptr && map->l_name[0] != '\0') return map->l_name;
  return "/proc/self/exe";
}

// The symbol table of the object open at `fd` (the full one when there is
// one, else the exported symbols) and its string table; false when the
// object is not an ELF file of this machine's class or its tables lie
// outside it.
bool read_symbol_table(int fd, std::string& symbols, std::string& strings) {
  struct stat st;
  std::string header, sections;
  if (::fstat(fd, &st) != 0 || !read_at(fd, 0, sizeof(Ehdr), header)) return false;
  const Ehdr eh = read_struct<Ehdr>(header, 0);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) || eh.e_shentsize != sizeof(Shdr)) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t section_bytes = std::uint64_t{eh.e_shnum} * sizeof(Shdr);
  if (eh.e_shoff > size || section_bytes > size - eh.e_shoff) return false;
  if (!read_at(fd, eh.e_shoff, section_bytes, sections)) return false;
  std::optional<Shdr> symtab;
  for (std::uint32_t kind : {std::uint32_t{SHT_SYMTAB}, std::uint32_t{SHT_DYNSYM}}) {
    for (std::size_t i = 0; i < eh.e_shnum && !symtab; ++i) {
      const Shdr sh = read_struct<Shdr>(sections, i * sizeof(Shdr));
      if (sh.sh_type == kind) symtab = sh;
    }
  }
  if (!symtab || symtab->sh_link >= eh.e_shnum) return false;
  const Shdr strtab = read_struct<Shdr>(sections, symtab->sh_link * sizeof(Shdr));
  for (const Shdr& sh : {*symtab, strtab}) {
    if (sh.sh_offset > size || sh.sh_size > size - sh.sh_offset) return false;
  }
  return read_at(fd, symtab->sh_offset, symtab->sh_size, symbols) &&
         read_at(fd, strtab.sh_offset, strtab.sh_size, strings);
}

}  // namespace

std::unique_ptr<const FrameNamer::SymbolTable> FrameNamer::SymbolTable::read(const std::string& path) {
  auto table = std::make_unique<SymbolTable>();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return table;
  std::string symbols, strings;
  const bool ok = read_symbol_table(fd, symbols, strings);
  ::close(fd);
  if (!ok) return table;
  for (std::size_t at = 0; at + sizeof(Sym) <= symbols.size(); at += sizeof(Sym)) {
    const Sym sym = read_struct<Sym>(symbols, at);
    if ((sym.st_info & 0xf) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.size()) continue;
    const char* name = strings.data() + sym.st_name;
    const std::size_t length = strnlen(name, strings.size() - sym.st_name);
    if (length == 0 || sym.st_name + length == strings.size()) continue;  // empty, or no NUL
    table->functions_.push_back({sym.st_value, sym.st_size, std::string(name, length)});
  }
  std::sort(table->functions_.begin(), table->functions_.end(),
            [](const Function& a, const Function& b) { return a.start < b.start; });
  return table;
}

FrameNamer::FrameNamer() = default;
FrameNamer::~FrameNamer() = default;

std::string demangle(std::string_view name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(std::string(name).c_str(), nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) {
    std::free(plain);
    return std::string(name);
  }
  std::string out(plain);
  std::free(plain);
  return out;
}

std::string FrameNamer::describe(const void* address, std::string_view text) {
  // "object(symbol+0xoff) [0xaddr]": the symbol part lies between the first
  // "(" and the ")" before " [".
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(") [");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::string(text);
  const std::string_view inside = text.substr(open + 1, close - open - 1);
  const std::string_view head = text.substr(0, open + 1);
  const std::string_view tail = text.substr(close);
  const std::size_t plus = inside.rfind('+');
  if (plus != std::string_view::npos && plus != 0) {
    return std::string(head) + demangle(inside.substr(0, plus)) + std::string(inside.substr(plus)) +
           std::string(tail);
  }

  Dl_info info;
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
    return std::string(text);
  }
  const std::string path = object_path(map);
  auto found = tables_.find(path);
  if (found == tables_.end()) found = tables_.emplace(path, SymbolTable::read(path)).first;
  const std::uint64_t at = reinterpret_cast<std::uintptr_t>(address) - map->l_addr;
  // A return address may lie just past the end of a call that never returns:
  // the call itself is one byte earlier.
  const SymbolTable::Function* function = at == 0 ? nullptr : found->second->find(at - 1);
  if (function == nullptr) return std::string(text);
  char offset[24];
  std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(at - function->start));
  return std::string(head) + demangle(function->name) + offset + std::string(tail);
}

}  // namespace runner
