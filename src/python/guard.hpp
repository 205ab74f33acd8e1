// Every entry point from Python runs its body inside `guarded`, so no C++ exception reaches the
// interpreter: allocation failure becomes MemoryError, anything else SystemError.
#pragma once

#include <exception>
#include <new>

#include "python/py_ref.hpp"

namespace lv::py {

template <class Result, class Body>
Result guarded(Result on_error, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unexpected internal failure");
  }
  return on_error;
}

}  // namespace lv::py
