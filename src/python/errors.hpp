// The module's exception classes and the mapping of embedding errors onto them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "embed/error.hpp"
#include "python/module_state.hpp"
#include "python/py_ref.hpp"

namespace lv::py {

// Creates the five exception classes in `state` and adds them to `module`. False on failure.
bool add_exception_classes(PyObject* module, ModuleState& state) noexcept;

// Sets the Python exception that corresponds to `error`, with its display text and, where the
// error has them, its `source`, `line`, `column` and `trace`. Returns null so callers can
// `return raise_error(...)`.
PyObject* raise_error(const ModuleState& state, const embed::Error& error);

// Sets `cls`, an exception class read from the module state, with `text` (UTF-8). Returns null.
// Once the state has been cleared (at interpreter shutdown) the class is null and passing it on
// would raise nothing: RuntimeError is raised instead.
std::nullptr_t raise_text(PyObject* cls, std::string_view text);

// Sets RuntimeError saying the module state has been cleared. Returns null.
std::nullptr_t raise_state_cleared();

// False, with RuntimeError set, once the module state has been cleared: every entry point checks
// this before it reads a class or type from the state.
bool require_live_state(const ModuleState& state);

// The pending Python exception, taken (which clears it) and normalised.
struct TakenException {
  PyRef type, value, traceback;
};
TakenException take_exception();
// str() of a taken exception's value; none when there is none or str() fails (that failure is
// cleared too).
std::optional<std::string> exception_str(const TakenException& taken);

}  // namespace lv::py
