// Host values <-> Python objects. Toward Python, sequences become lists, maps dicts and sets
// frozensets, except in key or member position, where everything must be hashable: there
// sequences become tuples and maps frozensets of (key, value) tuples, recursively. A regex becomes
// the compiled Python pattern of the same meaning, or is refused with EvalError.
#pragma once

#include <string_view>

#include "embed/host_value.hpp"
#include "python/module_state.hpp"

namespace lv::py {

// Null with a Python exception set on failure; that includes two distinct keys of one map (or
// members of one set) whose Python forms are equal, which Python would otherwise merge silently.
PyRef value_to_py(ModuleState& state, const embed::Value& value);

// The UTF-8 text of the Python str `str`, valid while `str` lives: every string that crosses into
// the engine is read here. A str with a lone surrogate has no UTF-8 form; that raises EvalError
// naming `what` (the argument or kind of value) and the surrogate's position. False with a Python
// exception set on failure.
bool py_utf8(ModuleState& state, PyObject* str, const char* what, std::string_view& out);

// Python object -> host value. Containers become vectors, maps and sets; an object of no other
// kind becomes the string of its str(). A container is read from a snapshot taken before any of
// its items is converted, so Python code run by the conversion (str(), an isinstance check) that
// changes it has no effect on the result. Returns false with a Python exception set on failure
// (OverflowError for an int beyond 64 bits; errors of str() and of elements propagate).
bool py_to_value(ModuleState& state, PyObject* obj, embed::Value& out);

// The pieces of that conversion the direct one (py_to_vm.hpp) shares. A Python int as a 64-bit
// integer (OverflowError beyond).
bool fits_int64(PyObject* obj, int64_t& out);
// A fractions.Fraction as a ratio.
bool py_fraction_to_ratio(PyObject* obj, embed::Value& out);

}  // namespace lv::py
