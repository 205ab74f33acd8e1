// Python callables as the engine's host functions (define_fn) and effect handlers
// (register_handler). A callback's failure becomes the handler error the language sees; what the
// Python side must still do about it once the evaluation returns is kept in a CallbackOutcome.
#pragma once

#include <string>

#include "embed/engine.hpp"
#include "python/errors.hpp"
#include "python/module_state.hpp"

namespace lv::py {

// What the callbacks of one engine call leave for that call to act on when the evaluation ends.
struct CallbackOutcome {
  // A BaseException that is not an Exception (KeyboardInterrupt, SystemExit, GeneratorExit):
  // the evaluation is stopped (HostAbort) and this exception, the first one, is raised again as
  // itself once the VM has unwound. The language never sees it.
  TakenException abort;
  // The latest ordinary exception a callback turned into a handler error, with the text of the
  // run-time error it became: an EvalError with exactly that text gets it as its __cause__.
  PyRef failure;
  std::string failure_text;

  bool empty() const noexcept { return !abort.type && !failure; }
  void clear() noexcept { *this = CallbackOutcome{}; }
};

// `func` called with the arguments as positional arguments, as a native of the engine's VM: the
// arguments and the answer convert straight between VM values and Python objects, with the
// results and errors of converting through host values. The callable must outlive the returned
// function, and so must `state` and `outcome`.
DynamicNativeFn python_native_function(ModuleState& state, CallbackOutcome& outcome,
                                       PyObject* func);

// `handler(op, args)` answering ("resume", value) or ("abort", value). The same lifetimes apply.
embed::HostHandler python_host_handler(ModuleState& state, CallbackOutcome& outcome,
                                       PyObject* handler);

// Asks Python for pending signals at the VM's polls: a signal handler's exception (Ctrl-C's
// KeyboardInterrupt) stops the evaluation and is raised again as itself, as a callback's is.
InterruptCheck python_interrupt_check(CallbackOutcome& outcome);

// Called with a Python exception set after the evaluation failed with `error`: when the pending
// exception is the EvalError for the handler error `outcome` recorded, that handler's own
// exception becomes its __cause__.
void chain_callback_cause(const CallbackOutcome& outcome, const embed::Error& error);

// Called last in every engine call: a stored abort replaces the call's result (which is
// released) or its exception, and the outcome is cleared. Returns the result to give Python.
PyObject* settle_callback_outcome(CallbackOutcome& outcome, PyObject* result);

}  // namespace lv::py
