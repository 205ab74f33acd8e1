// Exception classes: names, bases and docstrings are part of the module's interface, and so are
// the attributes saying where an error happened (source, line, column, trace), set on the
// instances the engine raises. Raising stays safe once the module state has been cleared.
#include "python/errors.hpp"

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lv::py {

namespace {

// One derived exception class. The pointer-to-member names the ModuleState field that receives the
// class, so a single loop can fill a different slot for each entry.
struct ExceptionSpec {
  PyObject* ModuleState::*slot;
  const char* qualified_name;
  const char* attribute;
  const char* doc;
};

// The classes derived from LorvaneError, added as module attributes in this order after the base.
constexpr ExceptionSpec kDerived[] = {
    {&ModuleState::eval_error, "lorvane.EvalError", "EvalError",
     "Raised when Lorvane code fails to evaluate."},
    {&ModuleState::compile_error, "lorvane.CompileError", "CompileError",
     "Raised when Lorvane code fails to compile."},
    {&ModuleState::handler_error, "lorvane.HandlerError", "HandlerError",
     "Raised when an effect handler callback fails."},
    {&ModuleState::effect_not_found_error, "lorvane.EffectNotFoundError", "EffectNotFoundError",
     "Raised when a named effect does not exist."},
};

// On success `slot` keeps the reference the class was created with, and the module gets its own
// through PyModule_AddObjectRef. False means a Python exception is set.
bool add_class(PyObject* module, PyObject*& slot, const char* qualified_name, const char* attribute,
               const char* doc, PyObject* base, PyObject* dict = nullptr) noexcept {
  slot = PyErr_NewExceptionWithDoc(qualified_name, doc, base, dict);
  return slot && PyModule_AddObjectRef(module, attribute, slot) == 0;
}

// LorvaneError.__init__(self, *args): Exception's, then a trace of the instance's own (a list
// shared through the class would collect whatever one caller appended to it).
PyObject* lorvane_error_init(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  // The function is wrapped as an instance method, so the instance arrives as args[0] and the
  // constructor arguments follow it.
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n < 1) {
    PyErr_SetString(PyExc_TypeError, "LorvaneError.__init__ needs the instance");
    return nullptr;
  }
  PyObject* self = PyTuple_GET_ITEM(args, 0);
  PyRef rest = PyRef::steal(PyTuple_GetSlice(args, 1, n));
  // Exception's own initialiser receives the remaining arguments, so `args` is set as usual:
  // LorvaneError("x").args is ("x",).
  const initproc exception_init = reinterpret_cast<PyTypeObject*>(PyExc_Exception)->tp_init;
  if (!rest || exception_init(self, rest.get(), kwargs) < 0) return nullptr;
  PyRef no_trace = PyRef::steal(PyList_New(0));
  if (!no_trace || PyObject_SetAttrString(self, "trace", no_trace.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

// With METH_KEYWORDS the function takes kwargs as a third parameter, and the table stores it under
// the PyCFunction type.
PyMethodDef kLorvaneErrorInit = {
    "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lorvane_error_init)),
    METH_VARARGS | METH_KEYWORDS, nullptr};

// What an error raised by Python code itself says of its place: nothing. An error the engine
// raises sets these on the instance.
PyRef location_defaults() {
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef function = PyRef::steal(PyCFunction_New(&kLorvaneErrorInit, nullptr));
  // PyInstanceMethod_New makes the C function bind like a method defined in a class body, which is
  // what puts the instance first in args.
  PyRef init = function ? PyRef::steal(PyInstanceMethod_New(function.get())) : PyRef();
  if (!dict || !init || PyDict_SetItemString(dict.get(), "__init__", init.get()) < 0) return {};
  // Class-level None values: reading these attributes on an instance that never had them set gives
  // None instead of AttributeError.
  for (const char* name : {"source", "line", "column"}) {
    if (PyDict_SetItemString(dict.get(), name, Py_None) < 0) return {};
  }
  return dict;
}

PyRef utf8_text(std::string_view text) {
  // With "replace", invalid UTF-8 becomes U+FFFD, so a bad byte in a message never turns raising
  // an error into a decoding failure.
  return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), std::ssize(text), "replace"));
}

PyRef optional_text(const std::optional<std::string>& text) {
  return text ? utf8_text(*text) : PyRef::borrow(Py_None);
}

PyRef optional_size(const std::optional<size_t>& n) {
  return n ? PyRef::steal(PyLong_FromSize_t(*n)) : PyRef::borrow(Py_None);
}

bool set_location(PyObject* exc, const embed::SourceLocation& at) {
  const std::pair<const char*, PyRef> attributes[] = {
      {"source", optional_text(at.source)},
      {"line", optional_size(at.line)},
      {"column", optional_size(at.column)},
  };
  for (const auto& [name, value] : attributes) {
    if (!value || PyObject_SetAttrString(exc, name, value.get()) < 0) return false;
  }
  return true;
}

bool set_trace(PyObject* exc, const std::vector<embed::TraceEntry>& trace) {
  // PyList_SET_ITEM takes over each row's reference. On an early return the list is released
  // together with the rows filled so far.
  PyRef list = PyRef::steal(PyList_New(std::ssize(trace)));
  if (!list) return false;
  for (size_t i = 0; i < trace.size(); ++i) {
    const embed::TraceEntry& entry = trace[i];
    PyRef function = utf8_text(entry.function);
    PyRef source = optional_text(entry.location.source);
    PyRef line = optional_size(entry.location.line);
    PyRef column = optional_size(entry.location.column);
    if (!function || !source || !line || !column) return false;
    PyObject* row = PyTuple_Pack(4, function.get(), source.get(), line.get(), column.get());
    if (!row) return false;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
  }
  return PyObject_SetAttrString(exc, "trace", list.get()) == 0;
}

// The exception instance for `error`, its place set where the error has one.
PyRef make_exception(PyObject* cls, const embed::Error& error) {
  PyRef message = utf8_text(error.display());
  // Calling the class runs lorvane_error_init for it, so the instance starts with its own empty
  // trace, which set_trace may then replace.
  PyRef exc = message ? PyRef::steal(PyObject_CallOneArg(cls, message.get())) : PyRef();
  if (!exc) return {};
  // A LorvaneFailure carries both a place and a trace, and an EdnError only a place. Every other
  // kind keeps the class defaults: None for source, line and column, and an empty trace.
  if (const auto* failed = std::get_if<embed::LorvaneFailure>(&error.rep())) {
    if (!set_location(exc.get(), failed->place.at) || !set_trace(exc.get(), failed->place.trace)) {
      return {};
    }
  } else if (const auto* edn = std::get_if<embed::EdnError>(&error.rep())) {
    if (!set_location(exc.get(), edn->at)) return {};
  }
  return exc;
}

}  // namespace

bool add_exception_classes(PyObject* module, ModuleState& state) noexcept {
  PyRef defaults = location_defaults();
  // The base comes first because each derived class is created with state.lorvane_error as its
  // base. Only the base gets the defaults dict, and the derived classes inherit from it.
  if (!defaults ||
      !add_class(module, state.lorvane_error, "lorvane.LorvaneError", "LorvaneError",
                 "Base exception for all Lorvane errors.", PyExc_Exception, defaults.get())) {
    return false;
  }
  for (const ExceptionSpec& spec : kDerived) {
    if (!add_class(module, state.*spec.slot, spec.qualified_name, spec.attribute, spec.doc,
                   state.lorvane_error)) {
      return false;
    }
  }
  return true;
}

PyObject* raise_error(const ModuleState& state, const embed::Error& error) {
  PyObject* cls = std::visit(
      [&](const auto& detail) -> PyObject* {
        using T = std::decay_t<decltype(detail)>;
        if constexpr (std::is_same_v<T, embed::LorvaneFailure>) {
          // Text that cannot be read or compiled is a compile error; a failed run an eval error.
          return std::holds_alternative<RichVMError>(detail.error.rep) ? state.eval_error
                                                                        : state.compile_error;
        } else if constexpr (std::is_same_v<T, embed::TypeMismatch> ||
                             std::is_same_v<T, embed::ConversionFailure> ||
                             std::is_same_v<T, embed::HostAbort>) {
          // These failures all happen while a program runs, so they are reported as eval errors.
          return state.eval_error;
        }
        else if constexpr (std::is_same_v<T, embed::EdnError>) return state.compile_error;
        else if constexpr (std::is_same_v<T, embed::HandlerFailure>) return state.handler_error;
        else return state.effect_not_found_error;
      },
      error.rep());
  // The class slots are null once module_clear has run.
  if (!cls) return raise_state_cleared();
  PyRef exc = make_exception(cls, error);
  // If building the instance failed, the error from that failure stays pending in place of the
  // mapped class. Either way the result is null.
  if (exc) PyErr_SetObject(cls, exc.get());
  return nullptr;
}

std::nullptr_t raise_text(PyObject* cls, std::string_view text) {
  if (!cls) return raise_state_cleared();
  PyRef message = utf8_text(text);
  // If decoding the message fails, that decoding error is what stays set.
  if (message) PyErr_SetObject(cls, message.get());
  return nullptr;
}

std::nullptr_t raise_state_cleared() {
  PyErr_SetString(PyExc_RuntimeError,
                  "the lorvane module has been cleared (the interpreter is shutting down)");
  return nullptr;
}

bool require_live_state(const ModuleState& state) {
  // The classes are created together at initialisation and cleared together.
  if (state.lorvane_error) return true;
  raise_state_cleared();
  return false;
}

TakenException take_exception() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Nothing pending gives three nulls, and normalisation then changes nothing.
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising makes `value` an instance of `type`, so callers can read its attributes and call
  // str() on it.
  PyErr_NormalizeException(&type, &value, &traceback);
  return {PyRef::steal(type), PyRef::steal(value), PyRef::steal(traceback)};
}

std::optional<std::string> exception_str(const TakenException& taken) {
  PyRef str = taken.value ? PyRef::steal(PyObject_Str(taken.value.get())) : PyRef();
  Py_ssize_t size = 0;
  const char* text = str ? PyUnicode_AsUTF8AndSize(str.get(), &size) : nullptr;
  // This drops a failure of str() and a failure of UTF-8 encoding alike, so no stray exception
  // stays set after the call.
  PyErr_Clear();
  if (!text) return std::nullopt;
  return std::string(text, static_cast<size_t>(size));
}

}  // namespace lv::py
