// Evaluation of source text: read everything first, then compile, install and run each form in
// order. Effects of forms before a failing one remain.
#include "runtime/runtime.hpp"

#include <fmt/format.h>

#include "compiler/compiler.hpp"
#include "reader/reader.hpp"
#include "stdlib/prelude.hpp"

namespace lv {

std::string EvalError::display() const {
  struct Render {
    std::string operator()(const Error& e) const { return e.display(); }
    std::string operator()(const CompileError& e) const {
      return fmt::format("compile error: {}", e.display());
    }
    std::string operator()(const RichVMError& e) const { return e.display(); }
  };
  return std::visit(Render{}, rep);
}

Result<void, EvalError> Runtime::load_stdlib() {
  LV_TRY(eval_str_with_source(prelude_source(), vm_.intern("<stdlib>")));
  if (const auto found = vm_.type_registry().get_by_name(vm_.intern("ReduceSignal"))) {
    vm_.set_reduced_tag(variant_tag(found->first, 0));
  }
  return {};
}

Result<VMValue, EvalError> Runtime::eval_str(std::string_view text) {
  return eval_str_with_source(text, vm_.intern("<eval>"));
}

Result<VMValue, EvalError> Runtime::eval_str_with_source(std::string_view text,
                                                         InternKey source_id) {
  Reader reader(text, source_id);
  auto forms = reader.read_all();
  if (!forms) return fail(EvalError{std::move(forms.error())});
  VMValue last;
  for (const Value& form : *forms) last = LV_TRY(eval_expr(form));
  return last;
}

Result<VMValue, EvalError> Runtime::eval_expr(const Value& form) {
  Compiler compiler(vm_);
  compiler.set_macros(&macros_);
  auto top = compiler.compile(form);
  const bool defined_macros = !compiler.new_macros().empty();
  if (!top) {
    // Macros the form defined before it failed are dropped, and their closures with them.
    if (defined_macros) root_macros();
    return fail(EvalError{std::move(top.error())});
  }
  for (const auto& [name, closure] : compiler.new_macros()) macros_.insert_or_assign(name, closure);
  CompilationUnit unit = std::move(compiler).finish();
  vm_.merge_docs(std::move(unit.docs));
  // The kept macros are the roots before installing, which may collect (a redefined macro's
  // old closure is no longer one).
  if (defined_macros) root_macros();

  auto installed = vm_.install_code(std::move(unit.heap), std::move(unit.prototypes));
  if (!installed) {
    return fail(EvalError{vm_.make_error(VMError::ValueError{std::move(installed.error())})});
  }

  auto result = vm_.run((*installed)[*top], {});
  if (!result) return fail(EvalError{std::move(result.error())});
  return *result;
}

void Runtime::root_macros() {
  std::vector<HeapKey> roots;
  roots.reserve(macros_.size());
  for (const auto& [name, key] : macros_) roots.push_back(key);
  vm_.set_external_roots(std::move(roots));
}

void Runtime::define(std::string_view name, VMValue value) {
  vm_.set_global(vm_.intern(name), value);
  // Host conversions build values with collection held off; once the value is rooted by its
  // global, give the collector its chance, or repeated definitions would only ever grow.
  vm_.collection_point();
}

Result<uint16_t, VMError> Runtime::define_fn(std::string name, DynamicNativeFn function) {
  return vm_.register_dynamic_native(std::move(name), std::move(function));
}

Result<void, EvalError> Runtime::register_native_handler_by_name(std::string_view name,
                                                                NativeHandler handler) {
  const auto id = get_effect_id(name);
  if (!id) {
    return fail(EvalError{RichVMError{VMError::TypeError{"effect not found"}, std::nullopt, {}}});
  }
  vm_.set_native_handler(*id, std::move(handler));
  return {};
}

std::optional<EffectId> Runtime::get_effect_id(std::string_view name) const {
  const auto key = vm_.interner().lookup(name);
  return key ? vm_.get_effect_id(*key) : std::nullopt;
}

}  // namespace lv
