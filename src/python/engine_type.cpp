// Engine objects own a C++ engine and the Python callables registered with it (host functions and
// effect handlers); they take part in Python's cycle collection through those callables and
// through the exceptions a callback leaves for the running call.
#include "python/engine_type.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

#include "embed/engine.hpp"
#include "embed/vm_convert.hpp"
#include "python/callbacks.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/guard.hpp"
#include "python/journal_type.hpp"
#include "python/limit_args.hpp"
#include "python/py_to_vm.hpp"
#include "python/vm_to_py.hpp"

namespace lv::py {

namespace {

struct EngineObject {
  PyObject_HEAD
  embed::Engine* engine;               // owned; null after clear
  // Strong references to the define_fn callables, by native index, until the engine releases
  // the function.
  std::unordered_map<uint16_t, PyObject*>* callables;
  // Strong references to the register_handler callables, by effect identity, until replaced.
  std::unordered_map<EffectId, PyObject*>* handlers;
  CallbackOutcome* outcome;  // what the callbacks of the running call left behind
  unsigned long thread_id;             // creating thread
  bool busy;                           // a method of this engine is running
  ModuleState* state;
};

EngineObject* as_engine(PyObject* obj) noexcept { return reinterpret_cast<EngineObject*>(obj); }

// ---- lifetime ---------------------------------------------------------------------------------

PyObject* make_engine(PyTypeObject* type, bool bare) {
  PyObject* module = PyType_GetModule(type);
  if (!module) return nullptr;
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    ModuleState& state = module_state(module);
    if (!require_live_state(state)) return nullptr;
    std::unique_ptr<embed::Engine> engine;
    if (bare) {
      engine = embed::Engine::bare();
    } else {
      auto made = embed::Engine::with_default_handlers();
      if (!made) return raise_error(state, made.error());
      engine = std::move(*made);
    }
    auto callables = std::make_unique<std::unordered_map<uint16_t, PyObject*>>();
    auto handlers = std::make_unique<std::unordered_map<EffectId, PyObject*>>();
    auto outcome = std::make_unique<CallbackOutcome>();
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    EngineObject* e = as_engine(self);
    e->engine = engine.release();
    e->callables = callables.release();
    e->handlers = handlers.release();
    // Ctrl-C reaches running code through the VM's polls.
    e->engine->set_interrupt_check(python_interrupt_check(*outcome));
    e->outcome = outcome.release();
    e->thread_id = PyThread_get_thread_ident();
    e->busy = false;
    e->state = &state;
    return self;
  });
}

PyObject* engine_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":Engine", const_cast<char**>(kwlist))) {
    return nullptr;
  }
  return make_engine(type, /*bare=*/false);
}

int engine_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  EngineObject* e = as_engine(self);
  if (e->callables) {
    for (const auto& [index, f] : *e->callables) Py_VISIT(f);
  }
  if (e->handlers) {
    for (const auto& [effect, handler] : *e->handlers) Py_VISIT(handler);
  }
  if (e->outcome) {
    Py_VISIT(e->outcome->abort.type.get());
    Py_VISIT(e->outcome->abort.value.get());
    Py_VISIT(e->outcome->abort.traceback.get());
    Py_VISIT(e->outcome->failure.get());
  }
  return 0;
}

// Drops every reference the map holds, after taking the map out of the object: a release may run
// Python code, which must find the engine already cleared.
template <class Key>
void release_all(std::unordered_map<Key, PyObject*>*& field) {
  if (auto* map = std::exchange(field, nullptr)) {
    for (const auto& [key, f] : *map) Py_DECREF(f);
    delete map;
  }
}

int engine_clear(PyObject* self) {
  EngineObject* e = as_engine(self);
  // The engine's natives and handlers refer to the callables: drop the engine first.
  delete std::exchange(e->engine, nullptr);
  release_all(e->callables);
  release_all(e->handlers);
  delete std::exchange(e->outcome, nullptr);
  return 0;
}

void engine_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  engine_clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// ---- the guard every method runs inside -------------------------------------------------------

// Drops the references to the callables of host functions the engine has released. Releasing a
// callable may run Python code; an engine call it makes while the engine is busy is refused.
void drop_released_callables(EngineObject* e) noexcept {
  if (!e->engine || !e->callables) return;
  for (const uint16_t index : e->engine->released_functions()) {
    const auto it = e->callables->find(index);
    if (it == e->callables->end()) continue;
    PyObject* callable = it->second;
    e->callables->erase(it);
    Py_DECREF(callable);
  }
}

// Checks thread affinity, re-entry and the module state, marks the engine busy for the call, and
// maps C++ failures.
template <class Body>
PyObject* with_engine(PyObject* self, Body&& body) noexcept {
  EngineObject* e = as_engine(self);
  if (e->thread_id != PyThread_get_thread_ident()) {
    PyErr_SetString(PyExc_RuntimeError, "Engine is used from a thread other than its creator's");
    return nullptr;
  }
  if (e->busy) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return nullptr;
  }
  if (!e->engine) {
    PyErr_SetString(PyExc_RuntimeError, "Engine is no longer usable");
    return nullptr;
  }
  if (!require_live_state(*e->state)) return nullptr;
  e->busy = true;
  PyObject* result = guarded<PyObject*>(nullptr, [&] { return body(*e->engine, *e->state); });
  e->busy = false;
  drop_released_callables(e);
  // Last, so that an interrupt a callback raised is what the caller sees.
  return settle_callback_outcome(*e->outcome, result);
}

// An evaluation's error; one caused by a failed callback carries that callback's exception as
// its __cause__.
PyObject* raise_engine_error(EngineObject* e, ModuleState& state, const embed::Error& error) {
  raise_error(state, error);
  chain_callback_cause(*e->outcome, error);
  return nullptr;
}

// The value of an evaluation, or its error. Converted before anything else runs in the engine:
// the value is rooted nowhere.
PyObject* result_to_py(EngineObject* e, ModuleState& state, const VM& vm,
                       Result<VMValue, embed::Error> result) {
  if (!result) return raise_engine_error(e, state, result.error());
  if (PyRef direct = vm_to_py_direct(state, vm, *result)) return direct.release();
  auto host = embed::from_vm(vm, *result);
  if (!host) return raise_engine_error(e, state, host.error());
  return value_to_py(state, *host).release();
}

// ---- methods ----------------------------------------------------------------------------------

// Parses a vectorcall's arguments as PyArg_ParseTupleAndKeywords parses a call's, with its
// messages: for the calls the fast path of a method does not take.
bool parse_vector_args(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       const char* format, const char* const* kwlist, PyObject** out) {
  PyRef tuple = PyRef::steal(PyTuple_New(nargs));
  if (!tuple) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
  PyRef kwargs;
  if (kwnames) {
    kwargs = PyRef::steal(PyDict_New());
    if (!kwargs) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
      if (PyDict_SetItem(kwargs.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
        return false;
      }
    }
  }
  return PyArg_ParseTupleAndKeywords(tuple.get(), kwargs.get(), format,
                                     const_cast<char**>(kwlist), out) != 0;
}

// The hot entry: the usual call, one positional str, builds no argument tuple.
PyObject* engine_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
  static const char* const kwlist[] = {"src", nullptr};
  PyObject* src = nullptr;
  if (nargs == 1 && !kwnames && PyUnicode_Check(args[0])) {
    src = args[0];
  } else if (!parse_vector_args(args, nargs, kwnames, "U:eval", kwlist, &src)) {
    return nullptr;
  }
  return with_engine(self, [&](embed::Engine& engine, ModuleState& state) -> PyObject* {
    std::string_view text;
    if (!py_utf8(state, src, "src", text)) return nullptr;
    return result_to_py(as_engine(self), state, engine.runtime().vm(), engine.eval_in_vm(text));
  });
}

PyObject* engine_eval_with_source(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {"src", "source_name", nullptr};
  PyObject *src = nullptr, *source_name = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UU:eval_with_source", const_cast<char**>(kwlist),
                                   &src, &source_name)) {
    return nullptr;
  }
  return with_engine(self, [&](embed::Engine& engine, ModuleState& state) -> PyObject* {
    std::string_view text, name;
    if (!py_utf8(state, src, "src", text) || !py_utf8(state, source_name, "source_name", name)) {
      return nullptr;
    }
    return result_to_py(as_engine(self), state, engine.runtime().vm(),
                        engine.eval_with_source_in_vm(text, name));
  });
}

PyObject* engine_define(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {"name", "val", nullptr};
  PyObject *name = nullptr, *val = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UO:define", const_cast<char**>(kwlist), &name,
                                   &val)) {
    return nullptr;
  }
  return with_engine(self, [&](embed::Engine& engine, ModuleState& state) -> PyObject* {
    std::string_view text;
    if (!py_utf8(state, name, "name", text)) return nullptr;
    VM& vm = engine.runtime().vm();
    VMValue value;
    PyToVm converted = PyToVm::Done;
    {
      GcInhibit hold(vm.heap());
      converted = py_to_vm(state, vm, val, value);
    }
    if (converted == PyToVm::PythonError) return nullptr;
    if (converted == PyToVm::TooDeep) return raise_error(state, embed::conversion_too_deep());
    // Nothing has allocated since the value was built: the global roots it from here.
    engine.runtime().define(text, value);
    Py_RETURN_NONE;
  });
}

PyObject* engine_define_fn(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {"name", "func", nullptr};
  PyObject *name = nullptr, *func = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UO:define_fn", const_cast<char**>(kwlist), &name,
                                   &func)) {
    return nullptr;
  }
  return with_engine(self, [&](embed::Engine& engine, ModuleState& state) -> PyObject* {
    std::string_view text;
    if (!py_utf8(state, name, "name", text)) return nullptr;
    EngineObject* e = as_engine(self);
    // The engine never outlives the callables (engine_clear drops it first), and a function's
    // callable is dropped only after the engine has released the function.
    auto call = python_native_function(state, *e->outcome, func);
    auto defined = engine.define_native(std::string(text), std::move(call));
    if (!defined) return raise_error(state, defined.error());
    // Registering may have released functions, this index's former one among them.
    drop_released_callables(e);
    (*e->callables)[*defined] = Py_NewRef(func);
    Py_RETURN_NONE;
  });
}

PyObject* engine_register_handler(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {"effect", "handler", nullptr};
  PyObject *effect = nullptr, *handler = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UO:register_handler", const_cast<char**>(kwlist),
                                   &effect, &handler)) {
    return nullptr;
  }
  return with_engine(self, [&](embed::Engine& engine, ModuleState& state) -> PyObject* {
    std::string_view name;
    if (!py_utf8(state, effect, "effect", name)) return nullptr;
    EngineObject* e = as_engine(self);
    const std::optional<EffectId> id = engine.effect_id(name);
    if (!id) return raise_error(state, embed::Error(embed::EffectNotFound{std::string(name)}));
    // The engine never outlives the handler (engine_clear drops it first), and a replaced
    // handler's callable is dropped only once the engine no longer holds the handler.
    auto registered = engine.register_handler(name, python_host_handler(state, *e->outcome, handler));
    if (!registered) return raise_error(state, registered.error());
    PyObject*& slot = (*e->handlers)[*id];
    PyObject* replaced = std::exchange(slot, Py_NewRef(handler));
    Py_XDECREF(replaced);
    Py_RETURN_NONE;
  });
}

PyObject* engine_effect_id(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {"name", nullptr};
  PyObject* name = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U:effect_id", const_cast<char**>(kwlist), &name)) {
    return nullptr;
  }
  return with_engine(self, [&](embed::Engine& engine, ModuleState& state) -> PyObject* {
    std::string_view text;
    if (!py_utf8(state, name, "name", text)) return nullptr;
    const auto id = engine.effect_id(text);
    if (!id) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(*id);
  });
}

// A str, or None for no text.
PyRef optional_text(const std::optional<std::string>& text) {
  if (!text) return PyRef::borrow(Py_None);
  return PyRef::steal(
      PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size())));
}

// The agent methods' common part: parses (src, journal), enters the engine and hands the text
// and the journal to `body`, which returns the method's result.
template <class Body>
PyObject* with_agent_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                          Body&& body) {
  static const char* kwlist[] = {"src", "journal", nullptr};
  PyObject *src = nullptr, *journal_arg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kwlist), &src,
                                   &journal_arg)) {
    return nullptr;
  }
  return with_engine(self, [&](embed::Engine& engine, ModuleState& state) -> PyObject* {
    std::string_view text;
    if (!py_utf8(state, src, "src", text)) return nullptr;
    const auto* journal = journal_of(state, journal_arg, "journal");
    if (!journal) return nullptr;
    return body(engine, state, text, *journal);
  });
}

PyObject* engine_eval_agent(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return with_agent_call(self, args, kwargs, "UO:eval_agent",
                         [&](embed::Engine& engine, ModuleState& state, std::string_view text,
                             const std::shared_ptr<AgentJournal>& journal) -> PyObject* {
    auto results = engine.eval_agent(text, journal);
    if (!results) return raise_engine_error(as_engine(self), state, results.error());
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const embed::AgentResult& result : *results) {
      PyRef value = value_to_py(state, result.value);
      if (!value) return nullptr;
      PyRef message = optional_text(result.lineage_message);
      if (!message) return nullptr;
      PyRef dict = PyRef::steal(PyDict_New());
      if (!dict || PyDict_SetItemString(dict.get(), "value", value.get()) < 0 ||
          PyDict_SetItemString(dict.get(), "lineage_message", message.get()) < 0 ||
          PyList_Append(list.get(), dict.get()) < 0) {
        return nullptr;
      }
    }
    return list.release();
  });
}

PyObject* engine_eval_text(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return with_agent_call(self, args, kwargs, "UO:eval_text",
                         [&](embed::Engine& engine, ModuleState& state, std::string_view text,
                             const std::shared_ptr<AgentJournal>& journal) -> PyObject* {
    auto rendered = engine.eval_agent_text(text, journal);
    if (!rendered) return raise_engine_error(as_engine(self), state, rendered.error());
    return PyUnicode_FromStringAndSize(rendered->data(),
                                       static_cast<Py_ssize_t>(rendered->size()));
  });
}

PyObject* engine_bare(PyObject* type, PyObject*) noexcept {
  return make_engine(reinterpret_cast<PyTypeObject*>(type), /*bare=*/true);
}

PyObject* engine_with_defaults(PyObject* type, PyObject*) noexcept {
  return make_engine(reinterpret_cast<PyTypeObject*>(type), /*bare=*/false);
}

PyObject* engine_set_limits(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  static const char* kwlist[] = {"steps", "memory", "seconds", nullptr};
  PyObject *steps = Py_None, *memory = Py_None, *seconds = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOO:set_limits", const_cast<char**>(kwlist),
                                   &steps, &memory, &seconds)) {
    return nullptr;
  }
  Limits limits;
  if (!parse_limits(steps, memory, seconds, limits)) return nullptr;
  return with_engine(self, [&](embed::Engine& engine, ModuleState&) -> PyObject* {
    engine.set_limits(std::move(limits));
    Py_RETURN_NONE;
  });
}

// call(name, *args): the arguments convert as define's value does, all before the call runs.
PyObject* engine_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept {
  if (nargs < 1 || !PyUnicode_Check(args[0])) {
    PyErr_SetString(PyExc_TypeError, "call() needs the function's name as a str first");
    return nullptr;
  }
  return with_engine(self, [&](embed::Engine& engine, ModuleState& state) -> PyObject* {
    std::string_view name;
    if (!py_utf8(state, args[0], "name", name)) return nullptr;
    VM& vm = engine.runtime().vm();
    std::vector<VMValue> vm_args(static_cast<size_t>(nargs - 1));
    {
      GcInhibit hold(vm.heap());
      for (Py_ssize_t i = 1; i < nargs; ++i) {
        const PyToVm converted = py_to_vm(state, vm, args[i], vm_args[static_cast<size_t>(i - 1)]);
        if (converted == PyToVm::PythonError) return nullptr;
        if (converted == PyToVm::TooDeep) return raise_error(state, embed::conversion_too_deep());
      }
    }
    return result_to_py(as_engine(self), state, vm, engine.call_in_vm(name, vm_args));
  });
}

template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef engine_methods[] = {
    {"bare", as_cfunction(engine_bare), METH_NOARGS | METH_CLASS, "bare($type)\n--\n\n"},
    {"with_defaults", as_cfunction(engine_with_defaults), METH_NOARGS | METH_CLASS,
     "with_defaults($type)\n--\n\n"},
    {"eval", as_cfunction(engine_eval), METH_FASTCALL | METH_KEYWORDS, "eval($self, src)\n--\n\n"},
    {"eval_with_source", as_cfunction(engine_eval_with_source), METH_VARARGS | METH_KEYWORDS,
     "eval_with_source($self, src, source_name)\n--\n\n"},
    {"define", as_cfunction(engine_define), METH_VARARGS | METH_KEYWORDS,
     "define($self, name, val)\n--\n\n"},
    {"define_fn", as_cfunction(engine_define_fn), METH_VARARGS | METH_KEYWORDS,
     "define_fn($self, name, func)\n--\n\n"},
    {"register_handler", as_cfunction(engine_register_handler), METH_VARARGS | METH_KEYWORDS,
     "register_handler($self, effect, handler)\n--\n\n"},
    {"effect_id", as_cfunction(engine_effect_id), METH_VARARGS | METH_KEYWORDS,
     "effect_id($self, name)\n--\n\n"},
    {"eval_agent", as_cfunction(engine_eval_agent), METH_VARARGS | METH_KEYWORDS,
     "eval_agent($self, src, journal)\n--\n\n"},
    {"eval_text", as_cfunction(engine_eval_text), METH_VARARGS | METH_KEYWORDS,
     "eval_text($self, src, journal)\n--\n\nPorcelain agent eval: text in, text out.\n"
     "Returns formatted output matching the CLI REPL experience."},
    {"set_limits", as_cfunction(engine_set_limits), METH_VARARGS | METH_KEYWORDS,
     "set_limits($self, /, *, steps=None, memory=None, seconds=None)\n--\n\n"
     "Limits each later evaluation (eval, eval_with_source, call, agent evaluation) on its own.\n"
     "steps counts check points: functions entered and backward jumps taken. memory counts\n"
     "the bytes the evaluation holds beyond what the engine held before it, after a\n"
     "collection. seconds is wall-clock time. None removes that limit. Exceeding one raises\n"
     "EvalError, and the engine stays usable."},
    {"call", as_cfunction(engine_call), METH_FASTCALL, "call($self, name, /, *args)\n--\n\n"
     "Calls the function bound to the global name with the arguments converted as define\n"
     "converts values; the result converts as eval's."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot engine_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(engine_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(engine_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(engine_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(engine_clear)},
    {Py_tp_methods, engine_methods},
    {Py_tp_doc, const_cast<char*>("Engine()\n--\n\n")},
    {0, nullptr},
};

PyType_Spec engine_spec = {
    "lorvane.Engine", sizeof(EngineObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE, engine_slots,
};

}  // namespace

PyObject* create_engine_type(PyObject* module) noexcept {
  return PyType_FromModuleAndSpec(module, &engine_spec, nullptr);
}

}  // namespace lv::py
