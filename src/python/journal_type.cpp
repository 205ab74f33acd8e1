// AgentJournal objects hold a shared journal: the engine it is bound to keeps only a weak
// reference (to root its values while it lives), so dropping either side first is safe.
#include "python/journal_type.hpp"

#include <new>
#include <utility>

namespace lv::py {

namespace {

struct JournalObject {
  PyObject_HEAD
  std::shared_ptr<AgentJournal>* journal;  // owned; never null after construction
  unsigned long thread_id;                 // creating thread
};

JournalObject* as_journal(PyObject* obj) noexcept { return reinterpret_cast<JournalObject*>(obj); }

PyObject* journal_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":AgentJournal", const_cast<char**>(kwlist))) {
    return nullptr;
  }
  std::shared_ptr<AgentJournal>* journal = nullptr;
  try {
    journal = new std::shared_ptr<AgentJournal>(std::make_shared<AgentJournal>());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) {
    delete journal;
    return nullptr;
  }
  as_journal(self)->journal = journal;
  as_journal(self)->thread_id = PyThread_get_thread_ident();
  return self;
}

void journal_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  delete std::exchange(as_journal(self)->journal, nullptr);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

PyType_Slot journal_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(journal_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(journal_dealloc)},
    {Py_tp_doc, const_cast<char*>("AgentJournal()\n--\n\n")},
    {0, nullptr},
};

PyType_Spec journal_spec = {
    "lorvane.AgentJournal", sizeof(JournalObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, journal_slots,
};

}  // namespace

PyObject* create_journal_type(PyObject* module) noexcept {
  return PyType_FromModuleAndSpec(module, &journal_spec, nullptr);
}

const std::shared_ptr<AgentJournal>* journal_of(ModuleState& state, PyObject* obj,
                                                const char* arg_name) noexcept {
  const int is_journal = PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(state.journal_type));
  if (!is_journal) {
    PyErr_Format(PyExc_TypeError, "argument '%s' must be lorvane.AgentJournal, not %.200s",
                 arg_name, Py_TYPE(obj)->tp_name);
    return nullptr;
  }
  JournalObject* j = as_journal(obj);
  if (j->thread_id != PyThread_get_thread_ident()) {
    PyErr_SetString(PyExc_RuntimeError,
                    "AgentJournal is used from a thread other than its creator's");
    return nullptr;
  }
  return j->journal;
}

}  // namespace lv::py
