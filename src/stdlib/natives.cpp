// Builds the native table from natives.def at compile time and checks that its rows are complete
// and numbered in order.
#include "stdlib/natives.hpp"

#include <type_traits>

#include "stdlib/collections.hpp"
#include "stdlib/higher_order.hpp"
#include "stdlib/intrinsics.hpp"
#include "stdlib/numeric.hpp"
#include "stdlib/optic_read.hpp"
#include "stdlib/optic_update.hpp"
#include "stdlib/optics.hpp"
#include "stdlib/print_natives.hpp"
#include "stdlib/regex_natives.hpp"
#include "stdlib/sorting.hpp"
#include "stdlib/strings.hpp"
#include "stdlib/xpath.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// The .def's `resumable(step)`.
struct Resumable {
  NativeStepFn step;
};
constexpr Resumable resumable(NativeStepFn step) { return Resumable{step}; }

// A resumable native called as a plain function hands itself to the VM, which runs its steps.
template <size_t Index>
Result<VMValue, VMError> resumable_entry(VM& vm, std::span<const VMValue> args) {
  return vm.apply(VMValue::native_fn(static_cast<uint16_t>(Index)), args);
}

template <class F>
constexpr NativeStepFn row_step(F fn) {
  if constexpr (std::is_same_v<F, Resumable>) {
    return fn.step;
  } else {
    return nullptr;
  }
}

// Resolves a row's function column: a resumable native's entry for that row's index, or the
// native's own body.
template <size_t Index, class F>
constexpr NativeFnPtr row_function(F fn) {
  if constexpr (std::is_same_v<F, Resumable>) {
    return &resumable_entry<Index>;
  } else {
    return fn;
  }
}

// The indices as written in the .def: the row count and the numbering are checked separately so
// that a missing, duplicated or misplaced row is caught at build time, before any index is used.
constexpr size_t kRowIndices[] = {
#define LV_NATIVE(index, name, fn, doc) index,
#include "stdlib/natives.def"
#undef LV_NATIVE
};
static_assert(std::size(kRowIndices) == kNativeCount, "natives.def must have one row per native");

constexpr bool rows_numbered_in_order() {
  for (size_t i = 0; i < std::size(kRowIndices); ++i) {
    if (kRowIndices[i] != i) return false;
  }
  return true;
}
static_assert(rows_numbered_in_order(), "natives.def rows must be numbered 0, 1, 2, ... in order");

constexpr std::array<NativeEntry, kNativeCount> kTable = {{
#define LV_NATIVE(index, name, fn, doc) {name, doc, row_function<index>(fn), row_step(fn)},
#include "stdlib/natives.def"
#undef LV_NATIVE
}};

}  // namespace

const std::array<NativeEntry, kNativeCount>& native_table() noexcept { return kTable; }

}  // namespace lv
