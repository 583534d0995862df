// sha256_test.cpp - SHA-256 against the published vectors and against sha256sum.
#include "runner/runtime/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runner/runtime/temp_dir_test_support.h"

namespace runner {
namespace {

/// What `sha256sum` prints for `path`: its 64 hex digits, or empty.
std::string sha256sum_of(const std::string& path) {
  std::string out;
  if (FILE* pipe = ::popen(("sha256sum '" + path + "' 2>/dev/null").c_str(), "r")) {
    char buffer[128];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) out.clear();
  }
  return out.substr(0, 64);
}

TEST(Sha256, PublishedVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block's padding.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256, PartsOfAnySizeGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7 + 3);
  const std::string whole = sha256_hex(message);
  for (const std::size_t part : {1, 3, 55, 63, 64, 65, 200}) {
    Sha256 digest;
    for (std::size_t at = 0; at < message.size(); at += part) digest.add(std::string_view(message).substr(at, part));
    std::string text;
    for (const std::uint8_t byte : digest.finish()) {
      static constexpr char kHex[] = "0123456789abcdef";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
    EXPECT_EQ(text, whole) << "parts of " << part;
  }
}

// Lengths around each block boundary and a file larger than the read buffer,
// as the system's sha256sum reads them.
TEST(Sha256, FilesAsSha256sumReadsThem) {
  if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "sha256sum is not installed";
  const testing_support::TempDir dir;
  for (const std::size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 65536 * 3 + 17}) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 131) >> 3);
    const std::string path = dir.write("f" + std::to_string(size), bytes);
    const IoResult<std::string> digest = sha256_file_hex(path);
    ASSERT_TRUE(digest.ok()) << digest.error().debug();
    EXPECT_EQ(digest.value(), sha256sum_of(path)) << size << " bytes";
    EXPECT_EQ(sha256_hex(bytes), digest.value()) << size << " bytes";
  }
  EXPECT_EQ(sha256_file_hex(dir.file("missing")).error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(sha256_file_hex(dir.path()).ok()) << "a directory has no digest";
}

}  // namespace
}  // namespace runner
