// The module's exception classes and the mapping of embedding errors onto them.
#pragma once

#include "embed/error.hpp"
#include "python/module_state.hpp"

namespace lv::py {

// Creates the five exception classes in `state` and adds them to `module`. False on failure.
bool add_exception_classes(PyObject* module, ModuleState& state) noexcept;

// Sets the Python exception that corresponds to `error`, with its display text. Returns null so
// callers can `return raise_error(...)`.
PyObject* raise_error(const ModuleState& state, const embed::Error& error);

}  // namespace lv::py
