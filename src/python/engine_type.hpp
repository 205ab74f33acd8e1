// The Python class `Engine`: one embedding engine, bound to the thread that created it and
// refusing re-entry while one of its calls is running.
#pragma once

#include "python/py_ref.hpp"

namespace lv::py {

// Creates the Engine type for `module` (a new reference, or null with an exception set).
PyObject* create_engine_type(PyObject* module) noexcept;

}  // namespace lv::py
