// RE2 pattern text -> the text of a Python `re` pattern that reads the same way. Most of RE2's
// syntax means the same to Python; what Python spells differently is rewritten, and what it
// cannot express is refused with a short reason. No Python API is used here.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lv::py {

// Precondition: RE2 accepts `pattern`. Rewrites `\z` as `\Z`, `\Q...\E` as escaped literal text,
// `\x{...}` and octal escapes as Python's hex escapes, a `{` that starts no repetition as `\{`
// (Python would read `{,3}` as one), and POSIX classes such as `[:alpha:]` as their ASCII ranges.
// Fails on Unicode classes (`\pL`), negated POSIX classes and the U (ungreedy) flag. Whatever it
// copies unchanged may still be refused by Python (flags in mid-pattern, say).
Result<std::string, std::string> python_pattern(std::string_view pattern);

}  // namespace lv::py
