// Python -> VM. Containers are read from a snapshot, as by the host conversion, except a dict
// whose keys and values are all inert (None, bools, exact ints, floats and strs, Keywords):
// converting those runs no Python code, so nothing can change the dict while it is read in place.
#include "python/py_to_vm.hpp"

#include "embed/vm_convert.hpp"
#include "python/convert.hpp"
#include "python/keyword_type.hpp"

namespace lv::py {

namespace {

class Converter {
 public:
  Converter(ModuleState& state, VM& vm) : state_(state), vm_(vm) {}

  // Whether the last failure was the depth budget's rather than Python's.
  bool failed_too_deep() const noexcept { return too_deep_; }

  bool convert(PyObject* obj, VMValue& out, embed::ConversionBudget budget) {
    if (Py_EnterRecursiveCall(" while converting a Python value to Lorvane")) return false;
    const bool ok = convert_unguarded(obj, out, budget);
    Py_LeaveRecursiveCall();
    return ok;
  }

 private:
  bool refuse_depth() {
    too_deep_ = true;
    return false;
  }

  bool is_keyword(PyObject* obj) const {
    return Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(state_.keyword_type);
  }
  bool is_inert(PyObject* obj) const {
    return obj == Py_None || PyBool_Check(obj) || PyLong_CheckExact(obj) ||
           PyFloat_CheckExact(obj) || PyUnicode_CheckExact(obj) || is_keyword(obj);
  }

  // Collection is held off: nothing here collects.
  VMValue stored(HeapObject obj) { return VMValue::heap_ref(vm_.heap().insert_constant(std::move(obj))); }

  bool text(PyObject* str, const char* what, VMValue& out) {
    std::string_view view;
    if (!py_utf8(state_, str, what, view)) return false;
    out = vm_.alloc_string_constant(std::string(view));
    return true;
  }

  bool keyword(PyObject* obj, VMValue& out) {
    std::string_view name;
    if (!py_utf8(state_, keyword_name(obj), "a Keyword name", name)) return false;
    out = VMValue::keyword(vm_.intern(name));
    return true;
  }

  // An inert object: the caller has checked.
  bool inert(PyObject* obj, VMValue& out) {
    if (obj == Py_None) {
      out = VMValue();
    } else if (PyBool_Check(obj)) {
      out = VMValue::boolean(obj == Py_True);
    } else if (PyLong_CheckExact(obj)) {
      int64_t v = 0;
      if (!fits_int64(obj, v)) return false;
      out = VMValue::integer(v);
    } else if (PyFloat_CheckExact(obj)) {
      out = VMValue::floating(PyFloat_AS_DOUBLE(obj));
    } else if (PyUnicode_CheckExact(obj)) {
      return text(obj, "a string", out);
    } else {
      return keyword(obj, out);
    }
    return true;
  }

  // An inert map key, canonical: a string key is the interned string of its text at once.
  bool inert_key(PyObject* obj, VMValue& out) {
    if (!PyUnicode_CheckExact(obj)) return inert(obj, out);
    std::string_view view;
    if (!py_utf8(state_, obj, "a string", view)) return false;
    out = VMValue::heap_ref(vm_.heap().intern_string(view));
    return true;
  }

  bool items_to_vector(PyObject* seq, VMValue& out, embed::ConversionBudget budget) {
    PyRef snapshot = PyRef::steal(PySequence_Tuple(seq));
    if (!snapshot) return false;
    auto items = VMVec().transient();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot.get()); ++i) {
      VMValue item;
      if (!convert(PyTuple_GET_ITEM(snapshot.get(), i), item, budget.deeper())) return false;
      items.push_back(item);
    }
    out = stored(HeapObject(SeqData::of(SeqKind::Vector, std::move(items).persistent())));
    return true;
  }

  bool entry(PyObject* k, PyObject* v, VMMap::Transient& map, embed::ConversionBudget budget) {
    VMValue key, value;
    if (!convert(k, key, budget.deeper()) || !convert(v, value, budget.deeper())) return false;
    map.assoc(vm_.canonicalize_key(key), value);
    return true;
  }

  // Every entry of `dict` is inert: the entries are read in place, one recursion level below.
  bool inert_dict_to_map(PyObject* dict, VMMap::Transient& map, embed::ConversionBudget budget) {
    if (PyDict_GET_SIZE(dict) == 0) return true;
    if (budget.deeper().exhausted()) return refuse_depth();
    if (Py_EnterRecursiveCall(" while converting a Python value to Lorvane")) return false;
    Py_ssize_t position = 0;
    PyObject *k = nullptr, *v = nullptr;
    bool ok = true;
    while (ok && PyDict_Next(dict, &position, &k, &v)) {
      VMValue key, value;
      ok = inert_key(k, key) && inert(v, value);
      if (ok) map.assoc(key, value);
    }
    Py_LeaveRecursiveCall();
    return ok;
  }

  bool all_inert(PyObject* dict) const {
    Py_ssize_t position = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(dict, &position, &k, &v)) {
      if (!is_inert(k) || !is_inert(v)) return false;
    }
    return true;
  }

  bool dict_to_map(PyObject* dict, VMValue& out, embed::ConversionBudget budget) {
    auto map = VMMap().transient();
    if (all_inert(dict)) {
      if (!inert_dict_to_map(dict, map, budget)) return false;
    } else {
      PyRef snapshot = PyRef::steal(PyDict_Items(dict));  // a new list of (key, value) tuples
      if (!snapshot) return false;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(snapshot.get(), i);
        if (!entry(PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1), map, budget)) {
          return false;
        }
      }
    }
    out = stored(HeapObject(std::move(map).persistent()));
    return true;
  }

  bool set_to_set(PyObject* set, VMValue& out, embed::ConversionBudget budget) {
    PyRef snapshot = PyRef::steal(PySequence_Tuple(set));
    if (!snapshot) return false;
    auto members = VMSet().transient();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot.get()); ++i) {
      VMValue member;
      if (!convert(PyTuple_GET_ITEM(snapshot.get(), i), member, budget.deeper())) return false;
      members.insert(vm_.canonicalize_key(member));
    }
    out = stored(HeapObject(std::move(members).persistent()));
    return true;
  }

  // The order of the checks is the host conversion's: it decides which kind an object of
  // several (a Fraction subclass of str, say) is taken as.
  bool convert_unguarded(PyObject* obj, VMValue& out, embed::ConversionBudget budget) {
    if (budget.exhausted()) return refuse_depth();
    if (obj == Py_None || PyBool_Check(obj) || PyLong_CheckExact(obj) || PyFloat_CheckExact(obj)) {
      return inert(obj, out);
    }
    if (PyLong_Check(obj)) {
      int64_t v = 0;
      if (!fits_int64(obj, v)) return false;
      out = VMValue::integer(v);
      return true;
    }
    if (PyFloat_Check(obj)) {
      out = VMValue::floating(PyFloat_AS_DOUBLE(obj));
      return true;
    }
    if (PyUnicode_Check(obj)) return text(obj, "a string", out);
    if (is_keyword(obj)) return keyword(obj, out);
    if (PyList_Check(obj) || PyTuple_Check(obj)) return items_to_vector(obj, out, budget);
    if (PyDict_Check(obj)) return dict_to_map(obj, out, budget);
    if (PyAnySet_Check(obj)) return set_to_set(obj, out, budget);
    PyObject* fraction = cached_import(state_.fraction_class, "fractions", "Fraction");
    if (!fraction) return false;
    const int is_fraction = PyObject_IsInstance(obj, fraction);
    if (is_fraction < 0) return false;
    if (is_fraction) {
      embed::Value ratio;
      if (!py_fraction_to_ratio(obj, ratio)) return false;
      out = VMValue::ratio(ratio.as_ratio().numer, ratio.as_ratio().denom);
      return true;
    }
    PyRef str = PyRef::steal(PyObject_Str(obj));
    return str && text(str.get(), "the str() of an object", out);
  }

  ModuleState& state_;
  VM& vm_;
  bool too_deep_ = false;
};

}  // namespace

PyToVm py_to_vm(ModuleState& state, VM& vm, PyObject* obj, VMValue& out) {
  Converter converter(state, vm);
  if (converter.convert(obj, out, embed::ConversionBudget{})) return PyToVm::Done;
  return converter.failed_too_deep() ? PyToVm::TooDeep : PyToVm::PythonError;
}

}  // namespace lv::py
