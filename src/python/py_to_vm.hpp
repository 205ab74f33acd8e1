// Python objects straight into the VM heap: the same accepted kinds, results and errors as
// converting to a host value (convert.hpp) and that into the VM (embed/vm_convert.hpp), without
// building and freeing the host tree in between.
#pragma once

#include <cstdint>

#include "python/module_state.hpp"
#include "vm/vm.hpp"

namespace lv::py {

enum class PyToVm : uint8_t {
  Done,
  PythonError,  // a Python exception is set
  TooDeep,      // nested past the conversion budget; no exception is set (the callers report
                // embed::conversion_too_deep() as the host path does at their boundary)
};

// Converts `obj` into `vm`'s heap. The caller holds collection off (GcInhibit) from the call
// until the result is rooted: nothing built here is rooted before. On failure, what was built by
// then is garbage the next collection frees.
PyToVm py_to_vm(ModuleState& state, VM& vm, PyObject* obj, VMValue& out);

}  // namespace lv::py
