// The string natives: inspecting, slicing, splitting, joining, trimming, case mapping, literal and
// regex replacement, format, and the conversions between strings and symbols or keywords.
// Positions and lengths count characters (Unicode scalar values); prefix, suffix and separator
// tests compare bytes.
#pragma once

#include <span>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// (string? x)
Result<VMValue, VMError> native_is_string(VM& vm, std::span<const VMValue> args);
// (string-length s) -> number of characters.
Result<VMValue, VMError> native_string_length(VM& vm, std::span<const VMValue> args);
// (subs s start [end]) -> the characters in [start, end), bounds clamped to the length.
Result<VMValue, VMError> native_subs(VM& vm, std::span<const VMValue> args);
// (split s sep) -> a vector of the pieces between non-overlapping occurrences of sep.
Result<VMValue, VMError> native_split(VM& vm, std::span<const VMValue> args);
// (join sep coll) -> the display forms of coll's elements with sep between them.
Result<VMValue, VMError> native_join(VM& vm, std::span<const VMValue> args);
// (upper-case s), (lower-case s) -> full Unicode case mapping.
Result<VMValue, VMError> native_upper_case(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_lower_case(VM& vm, std::span<const VMValue> args);
// (trim s), (triml s), (trimr s) -> Unicode white space removed from both ends, the start, the end.
Result<VMValue, VMError> native_trim(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_triml(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_trimr(VM& vm, std::span<const VMValue> args);
// (starts-with? s prefix), (ends-with? s suffix)
Result<VMValue, VMError> native_starts_with(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_ends_with(VM& vm, std::span<const VMValue> args);
// (replace s pattern replacement), (replace-first s pattern replacement): pattern is a string
// (matched literally) or a regex (replacement expands $n, ${n}, ${name}, $$).
Result<VMValue, VMError> native_replace(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_replace_first(VM& vm, std::span<const VMValue> args);
// (format fmt arg ...) -> %d, %f and %s insert the next argument's display form, %% a percent.
Result<VMValue, VMError> native_format(VM& vm, std::span<const VMValue> args);
// (symbol s), (keyword s) -> the name interned with exactly s's text.
Result<VMValue, VMError> native_symbol(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_keyword(VM& vm, std::span<const VMValue> args);
// (name x), (namespace x) -> the parts of a symbol's or keyword's text around its last "/".
Result<VMValue, VMError> native_name(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_namespace(VM& vm, std::span<const VMValue> args);

}  // namespace lv
