// captured_bytes.h - the bytes a test captured, on their way to the reports.
//
// A test may capture hundreds of megabytes. A std::string that grows by
// doubling holds the old and the new copy at once when it grows, so for a
// moment the output costs twice its size. CapturedBytes grows with realloc
// instead: a large block is moved by remapping its pages, never copied, so a
// capture costs about its size at every moment, and it is handed from the
// capture to the reports without a copy.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace runner {

class CapturedBytes {
 public:
  CapturedBytes() = default;
  CapturedBytes(std::string_view bytes) { append(bytes); }  // NOLINT: implicit, like a string
  CapturedBytes(const std::string& bytes) : CapturedBytes(std::string_view(bytes)) {}  // NOLINT
  CapturedBytes(const char* bytes) : CapturedBytes(std::string_view(bytes)) {}         // NOLINT
  CapturedBytes(const CapturedBytes& other) : CapturedBytes(other.view()) {}
  CapturedBytes(CapturedBytes&& other) noexcept { swap(other); }
  CapturedBytes& operator=(CapturedBytes other) noexcept {
    swap(other);
    return *this;
  }
  ~CapturedBytes();

  /// Appends; a failed allocation goes to the new-handler, as operator new's does.
  void append(std::string_view bytes);
  CapturedBytes& operator+=(std::string_view bytes) {
    append(bytes);
    return *this;
  }
  /// Puts `bytes` (which must not lie in this buffer) in front.
  void prepend(std::string_view bytes);
  /// Room for `n` bytes in all, without touching it.
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }

  const char* data() const { return data_ != nullptr ? data_ : ""; }
  /// Null while nothing was ever appended or reserved.
  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads as a string
  std::string str() const { return std::string(view()); }

  void swap(CapturedBytes& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  friend bool operator==(const CapturedBytes& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const CapturedBytes& bytes);

 private:
  void grow(std::size_t at_least);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace runner
