// The native function table: the fixed, ordered list of functions built into the system. A
// native is addressed by its position in this table (its index); host natives registered at run
// time continue the numbering from kNativeCount.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// Every native has this one signature: it checks its own arguments and reports failures as
// values, so the interpreter can call any of them through the same pointer.
using NativeFnPtr = Result<VMValue, VMError> (*)(VM& vm, std::span<const VMValue> args);

struct NativeEntry {
  std::string_view name;
  std::string_view doc;  // signature line, "\n", description; empty for the intrinsics
  NativeFnPtr func;
};

inline constexpr size_t kNativeCount = 159;

// The table in index order (built once, static storage).
const std::array<NativeEntry, kNativeCount>& native_table() noexcept;

}  // namespace lv
