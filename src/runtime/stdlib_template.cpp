// The prelude is compiled once per process, into a template runtime that is never changed again;
// every runtime with the prelude starts as a copy of it. A copy costs a fraction of compiling the
// prelude, and shares nothing mutable with the template or with other copies, so runtimes made
// on different threads stay independent.
#include "runtime/runtime.hpp"

namespace lv {
namespace {

Result<std::unique_ptr<const Runtime>, EvalError> build_stdlib_template() {
  auto runtime = std::make_unique<Runtime>();
  LV_TRY(runtime->load_stdlib());
  // The top-level code of the prelude's forms has run and nothing uses it: collected now, it is
  // not copied into every runtime.
  runtime->vm().collect_garbage();
  return std::unique_ptr<const Runtime>(std::move(runtime));
}

}  // namespace

Result<const Runtime*, EvalError> Runtime::stdlib_template() {
  // Built under the guard of a function-local static: other threads wait for the first.
  static const Result<std::unique_ptr<const Runtime>, EvalError> built = build_stdlib_template();
  if (!built) return fail(EvalError(built.error()));
  return built->get();
}

Result<std::unique_ptr<Runtime>, EvalError> Runtime::with_stdlib() {
  const Runtime* prelude = LV_TRY(stdlib_template());
  return std::unique_ptr<Runtime>(new Runtime(*prelude, CopyTag{}));
}

Runtime Runtime::copy_of(const Runtime& source) { return Runtime(source, CopyTag{}); }

Runtime::Runtime(const Runtime& source, CopyTag)
    : vm_(VM::copy_of(source.vm_)),
      macros_(source.macros_),
      // An identity of its own: a journal bound to the source belongs to the source's heap.
      id_(fresh_runtime_id()) {
  root_macros();
}

}  // namespace lv
