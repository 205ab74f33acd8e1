// The conversion either succeeds or gives up, leaving the whole value to the host path. It
// creates only built-in objects and Keywords, which run no Python
// code, so a conversion given up has had no visible effect.
#include "python/vm_to_py.hpp"

#include "embed/vm_convert.hpp"
#include "python/keyword_type.hpp"

namespace lv::py {

namespace {

// Key marks a value that will become a dict key or frozenset member and so must be hashable:
// sequences become tuples there, and maps are refused.
enum class Position { Value, Key };

// Converts only by reading the VM. Any null result gives the whole value back to the host path,
// and vm_to_py_direct clears whatever exception is pending.
class DirectConverter {
 public:
  DirectConverter(ModuleState& state, const VM& vm) : state_(state), vm_(vm) {}

  // Null when this converter does not cover the value; a Python exception may then be pending.
  PyRef convert(VMValue value, Position position, embed::ConversionBudget budget) {
    // An exhausted budget returns null with no exception set. A failed Py_EnterRecursiveCall sets
    // RecursionError, which is cleared later. Either way the host path converts the value again
    // and reports the depth itself.
    if (budget.exhausted() || Py_EnterRecursiveCall("")) return {};
    PyRef out = convert_unguarded(value, position, budget);
    Py_LeaveRecursiveCall();
    return out;
  }

 private:
  static PyRef text(std::string_view text) {
    // Strict decoding: text that is not valid UTF-8 gives null with an exception set, which sends
    // the value to the host path.
    return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), std::ssize(text), "strict"));
  }

  PyRef convert_unguarded(VMValue value, Position position, embed::ConversionBudget budget) {
    switch (value.tag()) {
      // Borrowing the singletons takes the strong reference each returned PyRef must own.
      case VMTag::Nil: return PyRef::borrow(Py_None);
      case VMTag::Bool: return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
      case VMTag::Int: return PyRef::steal(PyLong_FromLongLong(value.as_int()));
      case VMTag::Float: return PyRef::steal(PyFloat_FromDouble(value.as_float()));
      case VMTag::Symbol: return text(vm_.interner().resolve(value.as_name()));
      case VMTag::Keyword:
        return make_keyword(state_.keyword_type, vm_.interner().resolve(value.as_name()));
      case VMTag::HeapRef: return heap_object(value.as_key(), position, budget);
      // Ratio and NativeFn values are not covered here, so the host path converts them.
      case VMTag::Ratio:
      case VMTag::NativeFn: return {};
    }
    return {};
  }

  PyRef heap_object(HeapKey key, Position position, embed::ConversionBudget budget) {
    const HeapObject* obj = vm_.heap().get(key);
    // A key with no live heap object converts to None.
    if (!obj) return PyRef::borrow(Py_None);
    if (const auto* s = std::get_if<std::string>(obj)) return text(*s);
    if (const auto* seq = std::get_if<SeqData>(obj)) return sequence(*seq, position, budget);
    if (const auto* map = std::get_if<VMMap>(obj)) {
      // A map in Key position would be an unhashable dict, so it is refused here.
      return position == Position::Value ? dict(*map, budget) : PyRef();
    }
    if (const auto* set = std::get_if<VMSet>(obj)) return frozenset(*set, budget);
    return {};
  }

  PyRef sequence(const SeqData& seq, Position position, embed::ConversionBudget budget) {
    const auto n = static_cast<Py_ssize_t>(seq.size());
    // In Key position a vector [1 2] becomes the tuple (1, 2), because a list cannot be hashed.
    PyRef out = PyRef::steal(position == Position::Key ? PyTuple_New(n) : PyList_New(n));
    if (!out) return {};
    Py_ssize_t i = 0;
    for (const VMValue& item : seq) {
      PyRef py = convert(item, position, budget.deeper());
      if (!py) return {};
      // SET_ITEM takes over the reference that release hands it.
      if (position == Position::Key) PyTuple_SET_ITEM(out.get(), i++, py.release());
      else PyList_SET_ITEM(out.get(), i++, py.release());
    }
    return out;
  }

  // Entries whose keys merge in Python are left to the host path, which names them.
  PyRef dict(const VMMap& map, embed::ConversionBudget budget) {
    PyRef out = PyRef::steal(PyDict_New());
    if (!out) return {};
    for (const auto& [k, v] : map) {
      PyRef key = convert(k, Position::Key, budget.deeper());
      PyRef value = key ? convert(v, Position::Value, budget.deeper()) : PyRef();
      // If the size is unchanged after SetItem, the key equals an earlier one in Python. For
      // example, VM true and 1 both land on Python's True == 1. That case goes to the host path so
      // the merge can be reported.
      const Py_ssize_t before = PyDict_GET_SIZE(out.get());
      if (!value || PyDict_SetItem(out.get(), key.get(), value.get()) < 0 ||
          PyDict_GET_SIZE(out.get()) == before) {
        return {};
      }
    }
    return out;
  }

  PyRef frozenset(const VMSet& set, embed::ConversionBudget budget) {
    PyRef out = PyRef::steal(PyFrozenSet_New(nullptr));
    if (!out) return {};
    for (const VMValue& member : set) {
      PyRef py = convert(member, Position::Key, budget.deeper());
      const Py_ssize_t before = PySet_GET_SIZE(out.get());
      // This is the same merge test as dict's, applied to set members.
      if (!py || PySet_Add(out.get(), py.get()) < 0 || PySet_GET_SIZE(out.get()) == before) {
        return {};
      }
    }
    return out;
  }

  ModuleState& state_;
  const VM& vm_;
};

}  // namespace

PyRef vm_to_py_direct(ModuleState& state, const VM& vm, VMValue value) {
  // An empty ConversionBudget starts the depth count from the top level.
  PyRef out = DirectConverter(state, vm).convert(value, Position::Value, {});
  // Clearing here is what lets a null result mean "no exception set", as the header promises.
  if (!out) PyErr_Clear();
  return out;
}

}  // namespace lv::py
