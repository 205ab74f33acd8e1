// Desugaring of the anonymous-function literal #(...) into (fn [params] body): the implicit
// parameters %, %N and %& found anywhere in the body decide the parameter vector. Spans of the
// body's forms are kept; the symbols, vector and list made up here carry none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "reader/value.hpp"

namespace lv {

// Far above the 256 local slots a function can have, so it never changes what compiles; it only
// keeps %4000000000 from making the reader build a parameter vector of billions of symbols.
inline constexpr size_t kMaxAnonFnParams = 65536;

struct AnonFnState {
  size_t max_index = 0;  // highest %N seen
  bool used_percent = false;
  bool used_rest = false;
};

// N of a symbol name "%N" (decimal digits only, fitting 32 bits), else nullopt.
std::optional<uint32_t> parse_percent_index(std::string_view name) noexcept;

// The value with bare % renamed to %1 (recursively through collections and Meta), recording in
// `state` which implicit parameters occur.
Value rewrite_anon_args(const Value& value, AnonFnState& state);

// (fn [%1 … %n & %&] (body…)) for the forms of one #(...) literal; the error text when a %N
// exceeds kMaxAnonFnParams.
Result<Value, std::string> desugar_anon_fn(const ValueVec& body);

}  // namespace lv
