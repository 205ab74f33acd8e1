// The Python class `Keyword`: an immutable name, compared and hashed by that name.
#pragma once

#include <string_view>

#include "python/py_ref.hpp"

namespace lv::py {

// Creates the Keyword type for `module` (a new reference, or null with an exception set).
PyObject* create_keyword_type(PyObject* module) noexcept;

// A new Keyword instance named `name`; null with an exception set on failure.
PyRef make_keyword(PyObject* keyword_type, std::string_view name);

// The name of a Keyword instance (borrowed str).
PyObject* keyword_name(PyObject* keyword) noexcept;

}  // namespace lv::py
