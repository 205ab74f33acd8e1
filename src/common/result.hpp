// Errors are values: every fallible operation returns Result<T, E>, a std::expected that cannot
// be dropped unread (an alias could not carry [[nodiscard]]; a thin derived class can).
// LV_TRY propagates the error of an expression to the caller and yields its value otherwise.
#pragma once

#include <expected>
#include <utility>

namespace lv {

#if defined(__clang__)
// Only the fuzz targets are built by clang, whose version 16 recurses in libstdc++ 12's
// constraints of std::expected when a class derives from it; they use the plain alias, and the
// g++ builds of everything (the fuzzed code included) enforce [[nodiscard]].
template <class T, class E>
using Result = std::expected<T, E>;
#else
template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  // User-provided on purpose: a defaulted constructor would make `return {};` value-initialise,
  // zeroing the whole error storage before constructing the value on every successful return.
  Result() : Base() {}
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
#endif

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
