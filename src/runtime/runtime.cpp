// Evaluation of source text: read everything first, then compile, install and run each form in
// order. Effects of forms before a failing one remain. A text of one form whose compilation is
// unobservable keeps its code for the next evaluation of the same text (form_cache.hpp).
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
  return eval_str_with_source(text, eval_source_);
}

Result<VMValue, EvalError> Runtime::eval_str_with_source(std::string_view text,
                                                         InternKey source_id) {
  if (const auto kept = form_cache_.find(text, source_id, compile_inputs())) {
    return run_form(*kept);
  }
  Reader reader(text, source_id);
  auto forms = reader.read_all();
  if (!forms) return fail(EvalError{std::move(forms.error())});
  if (forms->size() == 1) return eval_single_form(forms->front(), text, source_id);
  VMValue last;
  for (const Value& form : *forms) last = LV_TRY(eval_expr(form));
  return last;
}

Result<VMValue, EvalError> Runtime::eval_expr(const Value& form) {
  bool pure = false;
  return run_form(LV_TRY(install_form(form, pure)));
}

Result<VMValue, EvalError> Runtime::eval_single_form(const Value& form, std::string_view text,
                                                     InternKey source_id) {
  const CompileInputs before = compile_inputs();
  bool pure = false;
  const uint32_t proto = LV_TRY(install_form(form, pure));
  // The compilation must have changed nothing it could read itself, and run no macro (whose
  // code could do anything); the run may change what it likes, which makes the entry stale.
  if (pure && compile_inputs() == before && names_no_macro(form, vm_.interner(), macros_)) {
    form_cache_.remember(text, source_id, before, proto);
  }
  return run_form(proto);
}

CompileInputs Runtime::compile_inputs() const noexcept {
  return CompileInputs{vm_.global_writes(), vm_.global_count(),
                       vm_.type_registry().type_count(), macro_changes_, vm_.collections()};
}

Result<uint32_t, EvalError> Runtime::install_form(const Value& form, bool& pure) {
  Compiler compiler(vm_);
  compiler.set_macros(&macros_);
  auto top = compiler.compile(form);
  const bool defined_macros = !compiler.new_macros().empty();
  if (defined_macros) ++macro_changes_;
  if (!top) {
    // Macros the form defined before it failed are dropped, and their closures with them.
    if (defined_macros) root_macros();
    if (const auto& stop = vm_.limit_stop()) return fail(EvalError{vm_.make_error(*stop)});
    return fail(EvalError{std::move(top.error())});
  }
  for (const auto& [name, closure] : compiler.new_macros()) macros_.insert_or_assign(name, closure);
  CompilationUnit unit = std::move(compiler).finish();
  pure = !defined_macros && unit.docs.empty();
  vm_.merge_docs(std::move(unit.docs));
  // The kept macros are the roots before installing, which may collect (a redefined macro's
  // old closure is no longer one).
  if (defined_macros) root_macros();

  auto installed = vm_.install_code(std::move(unit.heap), std::move(unit.prototypes));
  if (!installed) {
    return fail(EvalError{vm_.make_error(VMError::ValueError{std::move(installed.error())})});
  }
  return (*installed)[*top];
}

Result<VMValue, EvalError> Runtime::run_form(uint32_t proto) {
  auto result = vm_.run(proto, {});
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
