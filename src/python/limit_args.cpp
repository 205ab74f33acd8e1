/*
 * Converts the three arguments of set_limits into a Limits value. parse_limits checks steps, then
 * memory, then seconds, and stops at the first argument that fails, so fields written before that
 * failure stay written in `out`. For each argument the type is checked first and the sign after.
 * None leaves its field as it was, and bools are refused even though Python counts them as ints.
 */
#include "python/limit_args.hpp"

#include <cmath>

#include "python/py_ref.hpp"

namespace lv::py {
namespace {

bool parse_count(PyObject* value, const char* name, std::optional<uint64_t>& out) {
  if (value == Py_None) return true;
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "set_limits: %s must be an int or None, not %.100s", name,
                 Py_TYPE(value)->tp_name);
    return false;
  }
  int overflow = 0;
  // Instead of raising, the overflow flag reports values outside long long: -1 for too small, +1
  // for too large, and 0 when n holds the value.
  const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (n == -1 && PyErr_Occurred()) return false;
  // A negative int, for example -5, is refused, and so is one below long long, which is negative
  // too; 2**70 passes here with overflow = 1 and then becomes UINT64_MAX.
  if (overflow < 0 || n < 0) {
    PyErr_Format(PyExc_ValueError, "set_limits: %s must not be negative", name);
    return false;
  }
  // Past 2**63 there is no difference a run could notice from no limit at all.
  out = overflow > 0 ? UINT64_MAX : static_cast<uint64_t>(n);
  return true;
}

bool parse_seconds(PyObject* value, Limits& out) {
  if (value == Py_None) return true;
  if (!(PyLong_Check(value) || PyFloat_Check(value)) || PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "set_limits: seconds must be a number or None, not %.100s",
                 Py_TYPE(value)->tp_name);
    return false;
  }
  // An int goes through its float conversion, so an int too large for a double raises
  // OverflowError, which the next check passes on.
  const double seconds = PyFloat_AsDouble(value);
  if (seconds == -1.0 && PyErr_Occurred()) return false;
  if (std::isnan(seconds) || seconds < 0) {
    PyErr_SetString(PyExc_ValueError, "set_limits: seconds must not be negative or NaN");
    return false;
  }
  // The message shows the limit as the caller wrote it: 2 stays "2", 0.5 is "0.5".
  PyRef text = PyRef::steal(PyObject_Repr(value));
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (!utf8) return false;
  // Both seconds fields are written only after every check and the repr have succeeded, so a
  // failure leaves them untouched.
  out.seconds = seconds;
  out.seconds_text = utf8;
  return true;
}

}  // namespace

bool parse_limits(PyObject* steps, PyObject* memory, PyObject* seconds, Limits& out) {
  return parse_count(steps, "steps", out.steps) && parse_count(memory, "memory", out.memory) &&
         parse_seconds(seconds, out);
}

}  // namespace lv::py
