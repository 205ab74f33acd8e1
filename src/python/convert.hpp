// Host value -> Python object. Sequences become lists, maps dicts and sets frozensets, except in
// key or member position, where everything must be hashable: there sequences become tuples and
// maps frozensets of (key, value) tuples, recursively.
#pragma once

#include "embed/host_value.hpp"
#include "python/module_state.hpp"

namespace lv::py {

// Null with a Python exception set on failure; that includes two distinct keys of one map (or
// members of one set) whose Python forms are equal, which Python would otherwise merge silently.
PyRef value_to_py(ModuleState& state, const embed::Value& value);

// Python object -> host value. Containers become vectors, maps and sets; an object of no other
// kind becomes the string of its str(). Returns false with a Python exception set on failure
// (OverflowError for an int beyond 64 bits; errors of str() and of elements propagate).
bool py_to_value(ModuleState& state, PyObject* obj, embed::Value& out);

}  // namespace lv::py
