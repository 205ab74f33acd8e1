// The host-facing engine: a runtime that speaks host values instead of VM values, adapts host
// callbacks into natives, and reports failures as the embedding's Error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "embed/error.hpp"
#include "embed/host_value.hpp"
#include "runtime/runtime.hpp"

namespace lv::embed {

// A host function callable from the language: arguments in, a value or an error out.
using HostFunction = std::function<Result<Value, Error>(std::vector<Value> args)>;

// A host handler's answer. Both make the value the result of the performed operation.
struct HandlerResult {
  enum class Kind : uint8_t { Resume, Abort };
  Kind kind = Kind::Resume;
  Value value;
};
// A host handler of an effect: the operation's name and its arguments in.
using HostHandler =
    std::function<Result<HandlerResult, Error>(std::string_view op, std::vector<Value> args)>;

// One result of agent evaluation: a form's value and, when it recorded a revision, the message.
struct AgentResult {
  Value value;
  std::optional<std::string> lineage_message;
};

class Engine {
 public:
  // No prelude and no default handlers.
  static std::unique_ptr<Engine> bare();
  // The prelude and the default console and random handlers.
  static Result<std::unique_ptr<Engine>, Error> with_default_handlers();

  Result<Value, Error> eval(std::string_view text);
  Result<Value, Error> eval_with_source(std::string_view text, std::string_view source_name);
  // The same, with the value as the VM holds it: valid only until the engine next runs or
  // allocates, so the caller converts it at once (from_vm, or straight to its own objects).
  Result<VMValue, Error> eval_in_vm(std::string_view text);
  Result<VMValue, Error> eval_with_source_in_vm(std::string_view text,
                                                std::string_view source_name);
  // Calls the function bound to the global `name`; the arguments were built with collection held
  // off and are held nowhere else. The result is valid as eval_in_vm's is.
  Result<VMValue, Error> call_in_vm(std::string_view name, std::span<const VMValue> args);
  Result<Value, Error> call(std::string_view name, const std::vector<Value>& args);
  // Limits for every evaluation from now on (eval, eval_with_source, call, agent evaluation each
  // start their own budget), and the check every poll asks (a host's Ctrl-C, say).
  void set_limits(Limits limits) { runtime_.vm().set_limits(std::move(limits)); }
  void set_interrupt_check(InterruptCheck check) {
    runtime_.vm().set_interrupt_check(std::move(check));
  }
  Result<void, Error> define(std::string_view name, const Value& value);
  // Returns the function's native index. The engine releases a host function once no value
  // refers to it any more (say, after it was replaced under its name); see released_functions.
  Result<uint16_t, Error> define_fn(std::string name, HostFunction function);
  // The same for a function of VM values, for a host that converts its own objects straight to
  // and from VM values (it runs with collection held off, as every native does).
  Result<uint16_t, Error> define_native(std::string name, DynamicNativeFn function);
  // The native indices of the host functions released since the last call: an embedding that
  // keeps state per function (a reference to a callable) drops it then. An index may be given
  // to a later define_fn.
  std::vector<uint16_t> released_functions() { return runtime_.vm().take_released_natives(); }
  std::optional<EffectId> effect_id(std::string_view name) const;
  // Installs `handler` for the effect bound to the global `effect_name`, consulted when no
  // language handler covers a performed operation; replaces an earlier one for that effect.
  // Fails with EffectNotFound when the name is not bound to an effect.
  Result<void, Error> register_handler(std::string_view effect_name, HostHandler handler);

  // Agent evaluation under the source name "<agent>" (see Runtime::eval_str_agent).
  Result<std::vector<AgentResult>, Error> eval_agent(
      std::string_view text, const std::shared_ptr<AgentJournal>& journal);
  // The same results as text: each value's display text on a line, each lineage message on the
  // line after its value; no final line feed.
  Result<std::string, Error> eval_agent_text(std::string_view text,
                                             const std::shared_ptr<AgentJournal>& journal);

  Runtime& runtime() noexcept { return runtime_; }

 private:
  Engine() = default;
  // Starts from a copy of `prelude`'s state.
  explicit Engine(const Runtime& prelude) : runtime_(Runtime::copy_of(prelude)) {}
  Result<void, Error> install_default_handlers();
  // The failure of evaluating `text` under the name `source`, located in it.
  Error failure(EvalError error, std::string_view text, std::string_view source) const;

  Runtime runtime_;
};

}  // namespace lv::embed
