// The native function table: the fixed, ordered list of functions built into the system. A
// native is addressed by its position in this table (its index); host natives registered at run
// time continue the numbering from kNativeCount. A VM is made with this table
// (`VM vm(native_table())`).
#pragma once

#include <array>
#include <cstddef>

#include "vm/native_entry.hpp"

namespace lv {

inline constexpr size_t kNativeCount = 159;

// The table in index order (built once, static storage).
const std::array<NativeEntry, kNativeCount>& native_table() noexcept;

}  // namespace lv
