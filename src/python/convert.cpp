// Host value -> Python object. Deep values are bounded by the interpreter's recursion limit.
#include "python/convert.hpp"

#include "python/keyword_type.hpp"

namespace lv::py {

namespace {

using embed::Value;
using Kind = embed::Value::Kind;

enum class Position { Value, Key };

PyRef convert(ModuleState& state, const Value& value, Position position);

PyRef text_to_py(const std::string& text) {
  return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), std::ssize(text), "strict"));
}

// Raised when Python equality would merge two values the language keeps apart.
std::nullptr_t raise_merged(ModuleState& state, const char* what, const Value& first,
                            const Value& second) {
  const std::string a = first.display(), b = second.display();
  PyErr_Format(state.lorvane_error,
               "cannot convert to Python: the %s %s and %s are distinct but their Python forms "
               "are equal",
               what, a.c_str(), b.c_str());
  return nullptr;
}

// Finds, among `candidates`, a value other than `added` whose Python form equals `py_added`:
// the entry that swallowed `added`. Only runs on the error path.
template <class Each>
const Value* find_merged(ModuleState& state, const Value& added, PyObject* py_added, Each&& each) {
  const Value* found = nullptr;
  each([&](const Value& candidate) {
    if (found || PyErr_Occurred() || candidate == added) return;
    PyRef py = convert(state, candidate, Position::Key);
    if (py && PyObject_RichCompareBool(py.get(), py_added, Py_EQ) == 1) found = &candidate;
  });
  return found;
}

PyRef sequence_to_py(ModuleState& state, const Value& value, Position position) {
  const embed::ValueVec& items = value.items();
  const auto n = static_cast<Py_ssize_t>(items.size());
  PyRef out = PyRef::steal(position == Position::Key ? PyTuple_New(n) : PyList_New(n));
  if (!out) return {};
  Py_ssize_t i = 0;
  for (const Value& item : items) {
    PyRef py = convert(state, item, position);
    if (!py) return {};
    if (position == Position::Key) PyTuple_SET_ITEM(out.get(), i++, py.release());
    else PyList_SET_ITEM(out.get(), i++, py.release());
  }
  return out;
}

PyRef set_to_py(ModuleState& state, const Value& value) {
  PyRef out = PyRef::steal(PyFrozenSet_New(nullptr));
  if (!out) return {};
  auto each = [&](auto&& f) { value.as_set().for_each(f); };
  bool failed = false;
  each([&](const Value& member) {
    if (failed) return;
    PyRef py = convert(state, member, Position::Key);
    const Py_ssize_t before = PySet_GET_SIZE(out.get());
    if (!py || PySet_Add(out.get(), py.get()) < 0) {
      failed = true;
    } else if (PySet_GET_SIZE(out.get()) == before) {
      failed = true;
      const Value* other = find_merged(state, member, py.get(), each);
      if (!PyErr_Occurred()) raise_merged(state, "set members", other ? *other : member, member);
    }
  });
  return failed ? PyRef() : std::move(out);
}

// Values are converted in `value_position`: plain values for a dict, hashable ones when the map
// itself is a key.
PyRef map_to_dict(ModuleState& state, const Value& value, Position value_position) {
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  auto each_key = [&](auto&& f) {
    value.as_map().for_each([&](const Value& k, const Value&) { f(k); });
  };
  bool failed = false;
  value.as_map().for_each([&](const Value& k, const Value& v) {
    if (failed) return;
    PyRef pk = convert(state, k, Position::Key);
    PyRef pv = pk ? convert(state, v, value_position) : PyRef();
    const Py_ssize_t before = PyDict_GET_SIZE(out.get());
    if (!pv || PyDict_SetItem(out.get(), pk.get(), pv.get()) < 0) {
      failed = true;
    } else if (PyDict_GET_SIZE(out.get()) == before) {
      failed = true;
      const Value* other = find_merged(state, k, pk.get(), each_key);
      if (!PyErr_Occurred()) raise_merged(state, "map keys", other ? *other : k, k);
    }
  });
  return failed ? PyRef() : std::move(out);
}

// In key position a map becomes a frozenset of (key, value) tuples.
PyRef map_to_frozenset(ModuleState& state, const Value& value) {
  PyRef dict = map_to_dict(state, value, Position::Key);
  if (!dict) return {};
  PyRef items = PyRef::steal(PyDict_Items(dict.get()));
  if (!items) return {};
  return PyRef::steal(PyFrozenSet_New(items.get()));
}

PyRef ratio_to_py(ModuleState& state, const Value& value) {
  PyObject* fraction = cached_import(state.fraction_class, "fractions", "Fraction");
  if (!fraction) return {};
  return PyRef::steal(PyObject_CallFunction(fraction, "LL", static_cast<long long>(value.as_ratio().numer),
                                            static_cast<long long>(value.as_ratio().denom)));
}

PyRef regex_to_py(ModuleState& state, const Value& value) {
  PyObject* compile = cached_import(state.re_compile, "re", "compile");
  if (!compile) return {};
  PyRef pattern = text_to_py(value.as_regex().pattern());
  if (!pattern) return {};
  return PyRef::steal(PyObject_CallOneArg(compile, pattern.get()));
}

PyRef convert_unguarded(ModuleState& state, const Value& value, Position position) {
  switch (value.kind()) {
    case Kind::Nil: return PyRef::borrow(Py_None);
    case Kind::Bool: return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
    case Kind::Int: return PyRef::steal(PyLong_FromLongLong(value.as_int()));
    case Kind::Float: return PyRef::steal(PyFloat_FromDouble(value.as_float()));
    case Kind::Ratio: return ratio_to_py(state, value);
    case Kind::String:
    case Kind::Symbol:
    case Kind::Opaque: return text_to_py(value.text());
    case Kind::Keyword: return make_keyword(state.keyword_type, value.text());
    case Kind::List:
    case Kind::Vector: return sequence_to_py(state, value, position);
    case Kind::Map:
      return position == Position::Key ? map_to_frozenset(state, value)
                                       : map_to_dict(state, value, Position::Value);
    case Kind::Set: return set_to_py(state, value);
    case Kind::Regex: return regex_to_py(state, value);
  }
  PyErr_SetString(PyExc_SystemError, "unknown host value kind");
  return {};
}

PyRef convert(ModuleState& state, const Value& value, Position position) {
  if (Py_EnterRecursiveCall(" while converting a Lorvane value to Python")) return {};
  PyRef out = convert_unguarded(state, value, position);
  Py_LeaveRecursiveCall();
  return out;
}

}  // namespace

PyRef value_to_py(ModuleState& state, const embed::Value& value) {
  return convert(state, value, Position::Value);
}

}  // namespace lv::py
