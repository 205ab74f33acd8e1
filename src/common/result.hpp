// Errors are values: every fallible operation returns Result<T, E>, an alias of std::expected.
// LV_TRY propagates the error of an expression to the caller and yields its value otherwise.
#pragma once

#include <expected>
#include <utility>

namespace lv {

template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
[[nodiscard]] auto fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace lv

// Evaluates `expr` (a Result); on error returns that error from the enclosing function,
// otherwise yields the value. Uses a statement expression (GNU), which g++ supports.
#define LV_TRY(expr)                                              \
  ({                                                              \
    auto&& lv_try_result_ = (expr);                               \
    if (!lv_try_result_) return std::unexpected(std::move(lv_try_result_).error()); \
    std::move(lv_try_result_).value();                            \
  })
