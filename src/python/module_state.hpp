// Per-module state: the exception classes and types created at initialisation, and the Python
// helpers imported on first use. Visited and cleared with the module.
#pragma once

#include "python/py_ref.hpp"

namespace lv::py {

struct ModuleState {
  PyObject* lorvane_error = nullptr;
  PyObject* eval_error = nullptr;
  PyObject* compile_error = nullptr;
  PyObject* handler_error = nullptr;
  PyObject* effect_not_found_error = nullptr;
  PyObject* keyword_type = nullptr;
  PyObject* journal_type = nullptr;
  PyObject* fraction_class = nullptr;  // fractions.Fraction, imported lazily
  PyObject* re_compile = nullptr;      // re.compile, imported lazily
  PyObject* re_error = nullptr;        // re.error, imported lazily
};

ModuleState& module_state(PyObject* module) noexcept;

// Imports `module_name` and returns its attribute `attr`, caching it in `slot`. Borrowed; null
// with an exception set on failure.
PyObject* cached_import(PyObject*& slot, const char* module_name, const char* attr) noexcept;

}  // namespace lv::py
