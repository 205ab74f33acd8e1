// The runtime facade: the one entry through which a host evaluates text. It owns the VM and the
// macro table and reads, compiles and runs source form by form; failures come back as EvalError.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <absl/container/flat_hash_map.h>

#include "common/result.hpp"
#include "compiler/compile_error.hpp"
#include "reader/error.hpp"
#include "reader/value.hpp"
#include "runtime/agent.hpp"
#include "runtime/form_cache.hpp"
#include "stdlib/natives.hpp"
#include "vm/vm.hpp"

namespace lv {

// Reader, compiler or run-time failure of an evaluation.
struct EvalError {
  std::variant<Error, CompileError, RichVMError> rep;
  std::string display() const;
};

class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // ---- the prelude (stdlib_template.cpp) ----
  // A runtime with the prelude loaded: a copy of the process's template, or the failure of the
  // prelude form that failed.
  static Result<std::unique_ptr<Runtime>, EvalError> with_stdlib();
  // The process's runtime with the prelude loaded, built on first use (once, whichever thread
  // asks first) and never changed afterwards; a failure to build it is kept and answered each time.
  static Result<const Runtime*, EvalError> stdlib_template();
  // A runtime in the state of `source`, sharing nothing mutable with it (see VM::copy_of, whose
  // preconditions apply): what a runtime evaluates afterwards never reaches the other.
  static Runtime copy_of(const Runtime& source);

  // Evaluates the prelude under the source name <stdlib>, then points `reduce` at its `Reduced`.
  // Compiles all of it: with_stdlib copies the template instead.
  Result<void, EvalError> load_stdlib();

  VM& vm() noexcept { return vm_; }
  const VM& vm() const noexcept { return vm_; }

  Result<VMValue, EvalError> eval_str(std::string_view text);
  Result<VMValue, EvalError> eval_str_with_source(std::string_view text, InternKey source_id);
  Result<VMValue, EvalError> eval_expr(const Value& form);

  void define(std::string_view name, VMValue value);
  Result<uint16_t, VMError> define_fn(std::string name, DynamicNativeFn function);
  std::optional<EffectId> get_effect_id(std::string_view name) const;
  // Installs `handler` for the effect bound to the global `name`; fails with the run-time
  // TypeError "effect not found" when there is none.
  Result<void, EvalError> register_native_handler_by_name(std::string_view name,
                                                          NativeHandler handler);

  // ---- agent evaluation ----
  // Evaluates `text` form by form, recording every change of a named value in `journal` as a
  // numbered revision (also bound to the global "name@N"). The journal is bound to the first
  // runtime that uses it; another runtime refuses it.
  Result<std::vector<AgentEvalResult>, EvalError> eval_str_agent(
      std::string_view text, InternKey source_id, const std::shared_ptr<AgentJournal>& journal);
  // Records `value` as a revision of `name` unless it equals the latest one; the lineage message.
  std::optional<std::string> maybe_record_revision(AgentJournal& journal, std::string_view name,
                                                   VMValue value,
                                                   std::optional<uint32_t> given_parent);

 private:
  struct CopyTag {};
  Runtime(const Runtime& source, CopyTag);

  // Compiles and installs one top-level form; the index of its top-level prototype. `pure` is
  // set when the compilation defined no macro and no documentation.
  Result<uint32_t, EvalError> install_form(const Value& form, bool& pure);
  Result<VMValue, EvalError> run_form(uint32_t proto);
  // Evaluates the only form of `text`, keeping its code when running it again would be
  // indistinguishable from compiling it again.
  Result<VMValue, EvalError> eval_single_form(const Value& form, std::string_view text,
                                              InternKey source_id);
  CompileInputs compile_inputs() const noexcept;

  // The closures of the kept macros become the VM's external roots (and nothing else).
  void root_macros();
  Result<void, EvalError> bind_journal(const std::shared_ptr<AgentJournal>& journal);
  // The value of `(revisions 'name)`: nil, or a vector of {:index :name :value} maps.
  VMValue revisions_value(const AgentJournal& journal, std::string_view name);

  VM vm_{native_table()};
  absl::flat_hash_map<InternKey, HeapKey> macros_;
  uint64_t macro_changes_ = 0;  // counts changes of macros_
  InternKey eval_source_ = vm_.intern("<eval>");  // the source name of eval_str
  FormCache form_cache_;        // never copied: its prototype index is this VM's
  // Identifies this runtime to the journals bound to it; never reused within the process.
  uint64_t id_ = fresh_runtime_id();
  static uint64_t fresh_runtime_id() noexcept;
};

}  // namespace lv
