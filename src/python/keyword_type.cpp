// Keyword objects hold their name as a Python str; the type is a heap type owned by the module.
#include "python/keyword_type.hpp"

#include <string>

#include "python/errors.hpp"

namespace lv::py {

namespace {

struct KeywordObject {
  PyObject_HEAD
  PyObject* name;  // str, never null after construction
};

KeywordObject* as_keyword(PyObject* obj) noexcept { return reinterpret_cast<KeywordObject*>(obj); }

PyObject* keyword_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {"name", nullptr};
  PyObject* name = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U:Keyword", const_cast<char**>(kwlist), &name)) {
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  as_keyword(self)->name = Py_NewRef(name);
  return self;
}

void keyword_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(as_keyword(self)->name);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

PyObject* keyword_str(PyObject* self) noexcept { return Py_NewRef(as_keyword(self)->name); }

PyObject* keyword_repr(PyObject* self) noexcept {
  return PyUnicode_FromFormat("Keyword(\"%U\")", as_keyword(self)->name);
}

Py_hash_t keyword_hash(PyObject* self) noexcept {
  // str hashes are never -1, so neither is this.
  return PyObject_Hash(as_keyword(self)->name);
}

PyObject* keyword_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  if (Py_TYPE(other) != Py_TYPE(self) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
  return PyUnicode_RichCompare(as_keyword(self)->name, as_keyword(other)->name, op);
}

PyType_Slot keyword_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(keyword_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(keyword_dealloc)},
    {Py_tp_str, reinterpret_cast<void*>(keyword_str)},
    {Py_tp_repr, reinterpret_cast<void*>(keyword_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(keyword_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(keyword_richcompare)},
    // The "--" line gives the class its text signature `(name)`.
    {Py_tp_doc, const_cast<char*>("Keyword(name)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec keyword_spec = {
    "lorvane.Keyword", sizeof(KeywordObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, keyword_slots,
};

}  // namespace

PyObject* create_keyword_type(PyObject* module) noexcept {
  return PyType_FromModuleAndSpec(module, &keyword_spec, nullptr);
}

PyRef make_keyword(PyObject* keyword_type, std::string_view name) {
  if (!keyword_type) {  // the module state has been cleared
    raise_state_cleared();
    return {};
  }
  PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(name.data(), std::ssize(name), "strict"));
  if (!text) return {};
  return PyRef::steal(PyObject_CallOneArg(keyword_type, text.get()));
}

PyObject* keyword_name(PyObject* keyword) noexcept { return as_keyword(keyword)->name; }

}  // namespace lv::py
