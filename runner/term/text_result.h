// text_result.h - a value or the text of the failure that prevented it.
//
// The terminal-description reader and the parameter expander fail with plain
// texts ("invalid magic number, found 1234", "stack is empty"); callers decide
// whether a failure is silent (loading) or becomes an I/O error (colouring).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace runner {

template <class T>
class [[nodiscard]] TextResult {
 public:
  TextResult(T value) : repr_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  /// A failed result carrying `text`.
  static TextResult failure(std::string text) {
    return TextResult(std::in_place_index<1>, std::move(text));
  }

  bool ok() const { return repr_.index() == 0; }
  explicit operator bool() const { return ok(); }
  /// Only valid when ok().
  T& value() { return std::get<0>(repr_); }
  const T& value() const { return std::get<0>(repr_); }
  /// Only valid when !ok().
  const std::string& error() const { return std::get<1>(repr_); }

 private:
  template <std::size_t I>
  TextResult(std::in_place_index_t<I> index, auto&& arg)
      : repr_(index, std::forward<decltype(arg)>(arg)) {}
  std::variant<T, std::string> repr_;
};

}  // namespace runner
