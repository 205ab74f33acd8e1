// Python callbacks as host functions and host handlers. Every failure inside a callback, whether
// Python raised or the answer had the wrong shape, is returned as an error value: an ordinary
// exception becomes a handler error (a catchable run-time ValueError), and a BaseException that
// is not an Exception stops the evaluation and is kept to be raised again as itself.
#include "python/callbacks.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "embed/vm_convert.hpp"
#include "python/convert.hpp"
#include "python/py_to_vm.hpp"
#include "python/vm_to_py.hpp"

namespace lv::py {

namespace {

// "QualifiedTypeName: str(exception)", the text a failed callback contributes.
std::string describe(const TakenException& taken) {
  std::string text = "<unknown error>";
  if (taken.type) {
    PyRef qualname = PyRef::steal(PyObject_GetAttrString(taken.type.get(), "__qualname__"));
    const char* name = qualname ? PyUnicode_AsUTF8(qualname.get()) : nullptr;
    if (name) text = name;
    PyErr_Clear();
  }
  return text + ": " + exception_str(taken).value_or("<exception str() failed>");
}

// Takes the pending Python exception of a failed callback and gives the error the callback
// returns, recording in `outcome` what the engine call must do about it afterwards.
embed::Error callback_failure(CallbackOutcome& outcome) {
  // Interrupts and exits are not the program's errors: nothing in the language may catch them.
  const bool stops_evaluation = PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception);
  TakenException taken = take_exception();
  std::string text = describe(taken);
  if (stops_evaluation) {
    if (!outcome.abort.type) outcome.abort = std::move(taken);
    return embed::Error(embed::HostAbort{std::move(text)});
  }
  embed::Error error(embed::HandlerFailure{std::move(text)});
  if (taken.value) {
    // The traceback goes with the exception, so the chained cause shows where it was raised.
    if (taken.traceback) PyException_SetTraceback(taken.value.get(), taken.traceback.get());
    outcome.failure = PyRef::borrow(taken.value.get());
    outcome.failure_text = error.to_vm_error().display();
  }
  return error;
}

}  // namespace

InterruptCheck python_interrupt_check(CallbackOutcome& outcome) {
  return [&outcome]() -> Result<void, VMError> {
    if (PyErr_CheckSignals() == 0) return {};
    // Whatever the signal handler raised stops the evaluation as an interrupt does: code under
    // evaluation must not be able to catch it and go on.
    TakenException taken = take_exception();
    std::string text = describe(taken);
    if (!outcome.abort.type) outcome.abort = std::move(taken);
    return fail(VMError(VMError::HostAbort{std::move(text)}));
  };
}

namespace {

// A failure of the callback's own making (a wrong answer shape) reported as the Python
// exception `type` would be, so it reads and chains like any other.
embed::Error raised_failure(CallbackOutcome& outcome, PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return callback_failure(outcome);
}

// answer[index], by the object's own indexing (a tuple, a list, a mapping with int keys...).
PyRef item(PyObject* answer, long index) {
  PyRef key = PyRef::steal(PyLong_FromLong(index));
  if (!key) return PyRef();
  return PyRef::steal(PyObject_GetItem(answer, key.get()));
}

}  // namespace

DynamicNativeFn python_native_function(ModuleState& state, CallbackOutcome& outcome,
                                       PyObject* func) {
  // Natives run with collection held off, which the result's conversion into the VM needs.
  return [state = &state, outcome = &outcome, func](VM& vm, std::span<const VMValue> args)
             -> Result<VMValue, VMError> {
    const auto failed = [&] { return fail(callback_failure(*outcome).to_vm_error()); };
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!tuple) return failed();
    // An argument the direct conversion leaves goes through host values. As on that path, every
    // argument is read out of the VM before any is made a Python object that way.
    std::vector<std::pair<Py_ssize_t, embed::Value>> hosted;
    for (size_t i = 0; i < args.size(); ++i) {
      const auto at = static_cast<Py_ssize_t>(i);
      if (PyRef py = vm_to_py_direct(*state, vm, args[i])) {
        PyTuple_SET_ITEM(tuple.get(), at, py.release());
        continue;
      }
      auto host = embed::from_vm(vm, args[i]);
      if (!host) return fail(VMError(VMError::ValueError{host.error().display()}));
      hosted.emplace_back(at, std::move(*host));
    }
    for (const auto& [at, host] : hosted) {
      PyRef py = value_to_py(*state, host);
      if (!py) return failed();
      PyTuple_SET_ITEM(tuple.get(), at, py.release());
    }
    PyRef result = PyRef::steal(PyObject_Call(func, tuple.get(), nullptr));
    if (!result) return failed();
    VMValue value;
    switch (py_to_vm(*state, vm, result.get(), value)) {
      case PyToVm::Done: return value;
      case PyToVm::PythonError: return failed();
      case PyToVm::TooDeep:
        return fail(VMError(VMError::ValueError{embed::conversion_too_deep().display()}));
    }
    return value;
  };
}

embed::HostHandler python_host_handler(ModuleState& state, CallbackOutcome& outcome,
                                       PyObject* handler) {
  return [state = &state, outcome = &outcome, handler](std::string_view op,
                                                       std::vector<embed::Value> call_args)
             -> Result<embed::HandlerResult, embed::Error> {
    PyRef op_name = PyRef::steal(PyUnicode_DecodeUTF8(op.data(), std::ssize(op), "replace"));
    PyRef args = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(call_args.size())));
    if (!op_name || !args) return fail(callback_failure(*outcome));
    for (size_t i = 0; i < call_args.size(); ++i) {
      PyRef arg = value_to_py(*state, call_args[i]);
      if (!arg) return fail(callback_failure(*outcome));
      PyList_SET_ITEM(args.get(), static_cast<Py_ssize_t>(i), arg.release());
    }
    PyRef answer =
        PyRef::steal(PyObject_CallFunctionObjArgs(handler, op_name.get(), args.get(), nullptr));
    if (!answer) return fail(callback_failure(*outcome));

    PyRef action = item(answer.get(), 0);
    if (!action) return fail(callback_failure(*outcome));
    if (!PyUnicode_Check(action.get())) {
      return fail(raised_failure(*outcome, PyExc_TypeError,
                                 fmt::format("handler action must be a str, not {}",
                                             Py_TYPE(action.get())->tp_name)));
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(action.get(), &size);
    if (!text) return fail(callback_failure(*outcome));
    const std::string_view action_text(text, static_cast<size_t>(size));
    embed::HandlerResult result;
    if (action_text == "resume") {
      result.kind = embed::HandlerResult::Kind::Resume;
    } else if (action_text == "abort") {
      result.kind = embed::HandlerResult::Kind::Abort;
    } else {
      return fail(embed::Error(embed::HandlerFailure{
          fmt::format("expected 'resume' or 'abort', got '{}'", action_text)}));
    }
    PyRef value = item(answer.get(), 1);
    if (!value || !py_to_value(*state, value.get(), result.value)) {
      return fail(callback_failure(*outcome));
    }
    return result;
  };
}

void chain_callback_cause(const CallbackOutcome& outcome, const embed::Error& error) {
  if (!outcome.failure) return;
  const auto* failed = std::get_if<embed::LorvaneFailure>(&error.rep());
  const auto* rich = failed ? std::get_if<RichVMError>(&failed->error.rep) : nullptr;
  if (!rich || rich->display() != outcome.failure_text) return;
  TakenException raised = take_exception();
  if (raised.value) PyException_SetCause(raised.value.get(), Py_NewRef(outcome.failure.get()));
  PyErr_Restore(raised.type.release(), raised.value.release(), raised.traceback.release());
}

PyObject* settle_callback_outcome(CallbackOutcome& outcome, PyObject* result) {
  if (outcome.abort.type) {
    Py_XDECREF(result);
    result = nullptr;
    PyErr_Clear();  // the EvalError that reported the stop
    TakenException abort = std::exchange(outcome.abort, TakenException{});
    PyErr_Restore(abort.type.release(), abort.value.release(), abort.traceback.release());
  }
  outcome.failure = PyRef();
  outcome.failure_text.clear();
  return result;
}

}  // namespace lv::py
