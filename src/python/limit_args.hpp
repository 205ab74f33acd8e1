// The arguments of Engine.set_limits as the VM's Limits.
#pragma once

#include <Python.h>

#include "vm/limits.hpp"

namespace lv::py {

// Each argument is None (no such limit) or a non-negative number: an int for steps and memory,
// an int or a float for seconds. False with TypeError or ValueError set otherwise.
bool parse_limits(PyObject* steps, PyObject* memory, PyObject* seconds, Limits& out);

}  // namespace lv::py
