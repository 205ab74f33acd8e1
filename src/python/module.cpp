// Module `lorvane`: initialisation creates the classes, the functions and the exception classes,
// in that order; the module state keeps them alive and is visited and cleared with the module.
#include "embed/edn.hpp"
#include "stdlib/print_natives.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/engine_type.hpp"
#include "python/guard.hpp"
#include "python/journal_type.hpp"
#include "python/keyword_type.hpp"

namespace lv::py {

namespace {

PyObject* parse_edn(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {"src", nullptr};
  PyObject* src = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U:parse_edn", const_cast<char**>(kwlist), &src)) {
    return nullptr;
  }
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    ModuleState& state = module_state(module);
    std::string_view text;
    if (!require_live_state(state) || !py_utf8(state, src, "src", text)) return nullptr;
    auto value = embed::edn::parse(text);
    if (!value) return raise_error(state, value.error());
    return value_to_py(state, *value).release();
  });
}

// Python buffers sys.stdout while the engine's printing writes straight to the process's standard
// output, so Python's buffer goes out first, just before the engine writes, to keep the two in
// program order. A missing or closed stdout, or one whose flush fails, is no reason to fail the
// printing: its error is dropped, and an exception already pending stays as it was.
void flush_python_stdout() noexcept {
  if (!Py_IsInitialized()) return;
  const PyGILState_STATE gil = PyGILState_Ensure();
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  {
    // Held for the call: flush() may replace sys.stdout and release the old object.
    PyRef out = PyRef::borrow(PySys_GetObject("stdout"));
    if (out && out.get() != Py_None) {
      PyRef flushed = PyRef::steal(PyObject_CallMethod(out.get(), "flush", nullptr));
      if (!flushed) PyErr_Clear();
    }
  }
  PyErr_Restore(type, value, traceback);
  PyGILState_Release(gil);
}

PyMethodDef parse_edn_def = {"parse_edn", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_edn)),
     METH_VARARGS | METH_KEYWORDS,
     "parse_edn(src)\n--\n\nRead EDN text and return the Python value of its last form, or None "
     "when it has none."};

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  ModuleState& s = module_state(module);
  for (PyObject* obj : {s.lorvane_error, s.eval_error, s.compile_error, s.handler_error,
                        s.effect_not_found_error, s.keyword_type, s.journal_type, s.fraction_class, s.re_compile,
                        s.re_error}) {
    Py_VISIT(obj);
  }
  return 0;
}

int module_clear(PyObject* module) {
  ModuleState& s = module_state(module);
  for (PyObject** obj : {&s.lorvane_error, &s.eval_error, &s.compile_error, &s.handler_error,
                         &s.effect_not_found_error, &s.keyword_type, &s.journal_type,
                         &s.fraction_class,
                         &s.re_compile, &s.re_error}) {
    Py_CLEAR(*obj);
  }
  return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

PyModuleDef lorvane_module = {
    PyModuleDef_HEAD_INIT,
    "lorvane",
    "Lorvane: an embeddable Lisp with immutable data, algebraic effects and optics.\n"
    "\n"
    "Start with Engine: Engine() has the standard library and handles the console and random\n"
    "effects; Engine.bare() has only the built-in functions. engine.eval(src) evaluates source text and returns the value of its last form\n"
    "as a Python value; define, define_fn and register_handler hand Python values, functions\n"
    "and effect handlers to the engine; eval_agent and eval_text evaluate in agent mode with an\n"
    "AgentJournal. parse_edn reads EDN data. Every failure is a LorvaneError.",
    sizeof(ModuleState),
    nullptr,
    nullptr,
    module_traverse,
    module_clear,
    module_free,
};

PyObject* init_module() noexcept {
  PyRef module = PyRef::steal(PyModule_Create(&lorvane_module));
  if (!module) return nullptr;
  ModuleState& state = module_state(module.get());
  new (&state) ModuleState();
  set_before_stdout_write(&flush_python_stdout);
  // The attribute order users see: the classes, then parse_edn, then the exception classes.
  PyRef engine_type = PyRef::steal(create_engine_type(module.get()));
  if (!engine_type || PyModule_AddObjectRef(module.get(), "Engine", engine_type.get()) < 0) {
    return nullptr;
  }
  state.keyword_type = create_keyword_type(module.get());
  if (!state.keyword_type || PyModule_AddObjectRef(module.get(), "Keyword", state.keyword_type) < 0) {
    return nullptr;
  }
  state.journal_type = create_journal_type(module.get());
  if (!state.journal_type ||
      PyModule_AddObjectRef(module.get(), "AgentJournal", state.journal_type) < 0) {
    return nullptr;
  }
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module.get()));
  if (!module_name) return nullptr;
  PyRef parse =
      PyRef::steal(PyCFunction_NewEx(&parse_edn_def, module.get(), module_name.get()));
  if (!parse || PyModule_AddObjectRef(module.get(), "parse_edn", parse.get()) < 0) return nullptr;
  if (!add_exception_classes(module.get(), state)) return nullptr;
  return module.release();
}

}  // namespace

ModuleState& module_state(PyObject* module) noexcept {
  return *static_cast<ModuleState*>(PyModule_GetState(module));
}

PyObject* cached_import(PyObject*& slot, const char* module_name, const char* attr) noexcept {
  if (slot) return slot;
  PyRef module = PyRef::steal(PyImport_ImportModule(module_name));
  if (!module) return nullptr;
  slot = PyObject_GetAttrString(module.get(), attr);
  return slot;
}

}  // namespace lv::py

PyMODINIT_FUNC PyInit_lorvane() { return lv::py::init_module(); }
