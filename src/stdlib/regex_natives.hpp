// The regex natives: compiling a pattern at run time and searching strings with a regex. Matching
// is the regex engine's leftmost-first search; results are new strings.
#pragma once

#include <span>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// (re-pattern s) -> a new regex.
Result<VMValue, VMError> native_re_pattern(VM& vm, std::span<const VMValue> args);
// (re-find re s) -> the first match's text, or nil.
Result<VMValue, VMError> native_re_find(VM& vm, std::span<const VMValue> args);
// (re-matches re s) -> s when re matches all of it, or nil.
Result<VMValue, VMError> native_re_matches(VM& vm, std::span<const VMValue> args);
// (re-seq re s) -> a list of the texts of all non-overlapping matches.
Result<VMValue, VMError> native_re_seq(VM& vm, std::span<const VMValue> args);

}  // namespace lv
