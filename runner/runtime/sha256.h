// sha256.h - SHA-256 (FIPS 180-4), for the digests of the programs a run starts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/runtime/io_error.h"

namespace runner {

/// A digest computed over bytes given in any number of parts.
class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  /// The digest of everything added; the object is spent.
  std::array<std::uint8_t, 32> finish();

 private:
  void compress(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;      // bytes of block_ in use
  std::uint64_t length_ = 0;  // bytes added in all
};

/// The digest as 64 lower-case hex digits, as `sha256sum` prints it.
std::string sha256_hex(std::string_view bytes);

/// The digest of the file at `path`, read in blocks, as 64 hex digits; the
/// error when it cannot be opened or read.
IoResult<std::string> sha256_file_hex(const std::string& path);

}  // namespace runner
