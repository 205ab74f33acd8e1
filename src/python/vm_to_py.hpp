// VM values straight to Python objects, for the values evaluation returns. The common kinds
// (nil, booleans, numbers, strings, keywords, symbols, lists, vectors, maps and sets of them) are
// converted without building a host value; anything else, and any case with an error to report
// (keys whose Python forms merge, too deep a value), goes through host values, so results and
// error texts are those of value_to_py.
#pragma once

#include "python/module_state.hpp"
#include "vm/vm.hpp"

namespace lv::py {

// The Python form of `value`, or null (no exception set) when the host path must convert it.
// Only reads the VM: the caller need not root `value` as long as nothing else runs meanwhile.
PyRef vm_to_py_direct(ModuleState& state, const VM& vm, VMValue value);

}  // namespace lv::py
