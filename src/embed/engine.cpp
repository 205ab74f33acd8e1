// Engine: host values in and out of the runtime; host callbacks wrapped as dynamic natives and
// as native effect handlers.
#include "embed/engine.hpp"

#include "embed/default_handlers.hpp"
#include "embed/vm_convert.hpp"

namespace lv::embed {

std::unique_ptr<Engine> Engine::bare() { return std::unique_ptr<Engine>(new Engine()); }

// The prelude comes from the stdlib template; the new engine starts from a copy of it, then
// installs the handlers, and any failure drops the engine.
Result<std::unique_ptr<Engine>, Error> Engine::with_default_handlers() {
  auto prelude = Runtime::stdlib_template();
  if (!prelude) {
    // Its spans resolve against the template's names, which this engine does not have yet.
    return fail(Error(LorvaneFailure{std::move(prelude.error()), ErrorPlace{}}));
  }
  std::unique_ptr<Engine> engine(new Engine(**prelude));
  LV_TRY(engine->install_default_handlers());
  return engine;
}

// Handlers are registered in order and the first failure stops the loop, so if "random" were not
// bound to an effect, console would stay installed and EffectNotFound "random" would be returned.
Result<void, Error> Engine::install_default_handlers() {
  const std::pair<std::string_view, NativeHandler> defaults[] = {
      {"console", console_handler()},
      {"random", random_handler()},
  };
  for (const auto& [name, handler] : defaults) {
    if (!runtime_.register_native_handler_by_name(name, handler)) {
      return fail(Error(EffectNotFound{std::string(name)}));
    }
  }
  return {};
}

// Resolves the error's source ids through this runtime's interner, so names interned during
// evaluation show up in the place.
Error Engine::failure(EvalError error, std::string_view text, std::string_view source) const {
  ErrorPlace place = locate_error(error, runtime_.vm().interner(), text, source);
  return Error(LorvaneFailure{std::move(error), std::move(place)});
}

Result<Value, Error> Engine::eval(std::string_view text) {
  const VMValue value = LV_TRY(eval_in_vm(text));
  return from_vm(runtime_.vm(), value);
}

Result<Value, Error> Engine::eval_with_source(std::string_view text, std::string_view source_name) {
  const VMValue value = LV_TRY(eval_with_source_in_vm(text, source_name));
  return from_vm(runtime_.vm(), value);
}

// begin_limited_run comes before each evaluation so that each one gets a fresh budget under the
// current limits.
Result<VMValue, Error> Engine::eval_in_vm(std::string_view text) {
  runtime_.vm().begin_limited_run();
  auto result = runtime_.eval_str(text);
  if (!result) return fail(failure(std::move(result.error()), text, "<eval>"));
  return *result;
}

Result<VMValue, Error> Engine::eval_with_source_in_vm(std::string_view text,
                                                      std::string_view source_name) {
  runtime_.vm().begin_limited_run();
  // The source name is interned so that the spans made while reading this text carry it as their
  // source id.
  auto result = runtime_.eval_str_with_source(text, runtime_.vm().intern(source_name));
  if (!result) return fail(failure(std::move(result.error()), text, source_name));
  return *result;
}

Result<VMValue, Error> Engine::call_in_vm(std::string_view name, std::span<const VMValue> args) {
  VM& vm = runtime_.vm();
  vm.begin_limited_run();
  const InternKey key = vm.intern(name);
  const std::optional<VMValue> callee = vm.get_global(key);
  // A missing global is turned into an UndefinedGlobal error through make_error, so it leaves by
  // the same path as a failed call; no text exists here, so the place stays empty.
  Result<VMValue, RichVMError> result =
      callee ? vm.call_from_host(*callee, args)
             : Result<VMValue, RichVMError>(
                   fail(vm.make_error(VMError::UndefinedGlobal{std::string(name)})));
  if (!result) return fail(Error(LorvaneFailure{EvalError{std::move(result.error())}}));
  return *result;
}

Result<Value, Error> Engine::call(std::string_view name, const std::vector<Value>& args) {
  VM& vm = runtime_.vm();
  std::vector<VMValue> vm_args;
  vm_args.reserve(args.size());
  {
    // Collection is held off while the arguments are converted, so a value converted earlier is
    // not collected while later ones allocate; the hold ends at the closing brace, before the
    // call.
    GcInhibit hold(vm.heap());
    // The first argument that fails to convert ends the call with that error.
    for (const Value& arg : args) vm_args.push_back(LV_TRY(to_vm(arg, vm)));
  }
  const VMValue value = LV_TRY(call_in_vm(name, vm_args));
  return from_vm(vm, value);
}

Result<std::vector<AgentResult>, Error> Engine::eval_agent(
    std::string_view text, const std::shared_ptr<AgentJournal>& journal) {
  runtime_.vm().begin_limited_run();
  auto results =
      runtime_.eval_str_agent(text, runtime_.vm().intern("<agent>"), journal);
  if (!results) return fail(failure(std::move(results.error()), text, "<agent>"));
  // Converted at once: the values are no longer rooted once the evaluation has returned.
  std::vector<AgentResult> host_results;
  host_results.reserve(results->size());
  for (AgentEvalResult& result : *results) {
    // A failed conversion returns that error, discarding the results already converted.
    Value value = LV_TRY(from_vm(runtime_.vm(), result.value));
    host_results.push_back({std::move(value), std::move(result.lineage_message)});
  }
  return host_results;
}

Result<std::string, Error> Engine::eval_agent_text(std::string_view text,
                                                   const std::shared_ptr<AgentJournal>& journal) {
  // For two results 1 and 2 where the second carries the message "m", the text is "1\n2\nm": each
  // piece is followed by a line feed, and the last one is removed.
  const std::vector<AgentResult> results = LV_TRY(eval_agent(text, journal));
  std::string out;
  for (const AgentResult& result : results) {
    out += result.value.display();
    out += '\n';
    if (result.lineage_message) {
      out += *result.lineage_message;
      out += '\n';
    }
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

namespace {

// The arguments of a host function or handler as host values.
Result<std::vector<Value>, VMError> host_arguments(VM& vm, std::span<const VMValue> args) {
  // Stops at the first argument that cannot convert and reports it as a ValueError with that
  // conversion error's display text.
  std::vector<Value> host_args;
  host_args.reserve(args.size());
  for (const VMValue& arg : args) {
    auto converted = from_vm(vm, arg);
    if (!converted) return fail(VMError(VMError::ValueError{converted.error().display()}));
    host_args.push_back(std::move(*converted));
  }
  return host_args;
}

}  // namespace

Result<void, Error> Engine::define(std::string_view name, const Value& value) {
  const VMValue v = LV_TRY(to_vm(value, runtime_.vm()));
  runtime_.define(name, v);
  return {};
}

// Arguments go to host values, the host function's error goes through to_vm_error (a HostAbort
// stays an abort), and the result comes back as a VM value; a failed conversion either way becomes
// a ValueError.
Result<uint16_t, Error> Engine::define_fn(std::string name, HostFunction function) {
  auto native = [function = std::move(function)](VM& vm, std::span<const VMValue> args)
      -> Result<VMValue, VMError> {
    std::vector<Value> host_args = LV_TRY(host_arguments(vm, args));
    auto result = function(std::move(host_args));
    if (!result) return fail(result.error().to_vm_error());
    auto back = to_vm(*result, vm);
    if (!back) return fail(VMError(VMError::ValueError{back.error().display()}));
    return *back;
  };
  return define_native(std::move(name), std::move(native));
}

Result<uint16_t, Error> Engine::define_native(std::string name, DynamicNativeFn function) {
  auto registered = runtime_.define_fn(std::move(name), std::move(function));
  // A refused registration is reported as a HandlerFailure carrying the runtime error's display
  // text.
  if (!registered) return fail(Error(HandlerFailure{registered.error().display()}));
  return *registered;
}

std::optional<EffectId> Engine::effect_id(std::string_view name) const {
  return runtime_.get_effect_id(name);
}

Result<void, Error> Engine::register_handler(std::string_view effect_name, HostHandler handler) {
  auto native = [handler = std::move(handler)](VM& vm, InternKey op, std::span<const VMValue> args)
      -> Result<HandlerAction, VMError> {
    std::vector<Value> host_args = LV_TRY(host_arguments(vm, args));
    // The operation's text is copied: the handler may intern names while it runs.
    const std::string op_name(vm.interner().resolve(op));
    auto answer = handler(op_name, std::move(host_args));
    if (!answer) return fail(answer.error().to_vm_error());
    auto value = to_vm(answer->value, vm);
    if (!value) return fail(VMError(VMError::ValueError{value.error().display()}));
    // An Abort answer aborts the performed operation; any other answer resumes it.
    const auto kind = answer->kind == HandlerResult::Kind::Abort ? HandlerAction::Kind::Abort
                                                                 : HandlerAction::Kind::Resume;
    return HandlerAction{kind, *value};
  };
  // Fails when the name is not bound to an effect, and then no handler is installed.
  if (!runtime_.register_native_handler_by_name(effect_name, std::move(native))) {
    return fail(Error(EffectNotFound{std::string(effect_name)}));
  }
  return {};
}

}  // namespace lv::embed
