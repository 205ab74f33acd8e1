// Calls: running a prototype as a fresh run, calling every kind of callee from bytecode and from
// native code, clause selection (arity, rest arguments, guards), frame creation and reuse, and
// closure creation.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "vm/pattern.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

uint8_t clamp_u8(size_t n) { return static_cast<uint8_t>(std::min<size_t>(n, UINT8_MAX)); }

bool accepts(const ClauseInfo& clause, size_t argc) {
  return clause.is_variadic ? argc >= clause.arity : argc == clause.arity;
}

// Parameters that are plain names bound, in order, to the first slots: the arguments can stay
// where the caller pushed them.
bool binds_in_place(const ClauseInfo& clause) {
  if (clause.is_variadic) return false;
  for (size_t i = 0; i < clause.patterns.size(); ++i) {
    const auto* bind = std::get_if<BindPattern>(&clause.patterns[i].node);
    if (!bind || bind->slot != i) return false;
  }
  return true;
}

VMError wrong_argument_count(size_t argc, const std::vector<ClauseInfo>& clauses) {
  std::string arities;
  for (const ClauseInfo& clause : clauses) {
    if (!arities.empty()) arities += ", ";
    arities += fmt::format("{}{}", clause.arity, clause.is_variadic ? "+" : "");
  }
  return VMError::ValueError{
      fmt::format("Wrong number of arguments ({}), function expects [{}]", argc, arities)};
}

// The arguments a native sees: a copy, since the value stack may move while the native calls
// back into the language.
class ArgumentCopy {
 public:
  explicit ArgumentCopy(std::span<const VMValue> args) : size_(args.size()) {
    if (size_ <= kSmall) {
      // Raw storage: value-initialising all eight slots on every native call costs more than
      // the copy itself.
      std::memcpy(static_cast<void*>(small_), args.data(), size_ * sizeof(VMValue));
    } else {
      large_.assign(args.begin(), args.end());
    }
  }
  std::span<const VMValue> view() const noexcept {
    return size_ <= kSmall ? std::span<const VMValue>(reinterpret_cast<const VMValue*>(small_), size_)
                           : std::span<const VMValue>(large_);
  }

 private:
  static constexpr size_t kSmall = 8;
  size_t size_;
  alignas(VMValue) std::byte small_[kSmall * sizeof(VMValue)];
  std::vector<VMValue> large_;
};

}  // namespace

// ---- entry points ---------------------------------------------------------------------------

Result<VMValue, RichVMError> VM::run(uint32_t proto_idx, std::span<const VMValue> args) {
  const size_t stack_at_entry = stack_.size();
  const size_t frames_at_entry = frames_.size();
  const size_t handlers_at_entry = handlers_.size();
  const Prototype& proto = prototypes_[proto_idx];
  const uint8_t arity = proto.arity;
  const bool variadic = proto.is_variadic;
  const size_t locals = proto.locals;
  if (variadic ? args.size() < arity : args.size() != arity) {
    return fail(make_error(VMError::ArityMismatch{arity, clamp_u8(args.size())}));
  }
  // Arguments go on the stack first so they stay rooted while the rest list is allocated.
  stack_.append(args);
  if (variadic) {
    const VMValue rest = make_list(stack_.view().subspan(stack_at_entry + arity));
    stack_.set_size(stack_at_entry + arity);
    stack_.push(rest);
  }
  stack_.resize(std::max(stack_.size(), stack_at_entry + locals));
  auto pushed = push_frame(proto_idx, static_cast<uint32_t>(stack_at_entry), HeapKey{},
                           clamp_u8(args.size()));
  // From here the frame (or nothing, on failure) keeps the code alive.
  pinned_protos_.clear();
  auto result = run_pushed(std::move(pushed), frames_at_entry);
  if (!result) {
    RichVMError error = make_error(std::move(result.error()));
    // A failed run leaves no trace: the next run starts from the state before this one.
    stack_.set_size(stack_at_entry);
    cut_frames(frames_at_entry);
    handlers_.resize(std::min(handlers_.size(), handlers_at_entry));
    return fail(std::move(error));
  }
  return *result;
}

Result<VMValue, VMError> VM::apply(VMValue callee, std::span<const VMValue> args) {
  if (host_nesting_ >= kMaxHostNesting) {
    return fail(VMError(VMError::ValueError{fmt::format(
        "stack overflow: native calls nested more than {} deep", kMaxHostNesting)}));
  }
  ++host_nesting_;
  struct Leave {
    size_t& depth;
    ~Leave() { --depth; }
  } leave{host_nesting_};

  switch (callee.tag()) {
    case VMTag::NativeFn: return call_native(callee.as_native(), args);
    case VMTag::Keyword:
      if (args.empty() || args.size() > 2) {
        return fail(VMError(VMError::ArityMismatch{1, clamp_u8(args.size())}));
      }
      return keyword_lookup(callee, args[0], args.size() == 2 ? args[1] : VMValue());
    case VMTag::HeapRef: {
      if (const auto* set = heap_.get_as<VMSet>(callee)) {
        if (args.size() != 1) {
          return fail(VMError(VMError::ArityMismatch{1, clamp_u8(args.size())}));
        }
        const VMSet members = *set;  // our own handle: canonicalising may collect
        GcInhibit inhibit(heap_);    // the argument is not on the stack
        const VMValue key = canonicalize_key(args[0]);
        return members.contains(key) ? args[0] : VMValue();
      }
      const size_t frames_at_entry = frames_.size();
      const size_t stack_at_entry = stack_.size();
      const size_t handlers_at_entry = handlers_.size();
      auto result = run_pushed(call_closure_with_args(callee.as_key(), args), frames_at_entry);
      if (!result) {
        cut_frames(frames_at_entry);
        stack_.set_size(stack_at_entry);
        handlers_.resize(std::min(handlers_.size(), handlers_at_entry));
      }
      return result;
    }
    case VMTag::Nil:
    case VMTag::Bool:
    case VMTag::Int:
    case VMTag::Float:
    case VMTag::Ratio:
    case VMTag::Symbol: return fail(VMError(VMError::NotCallable{}));
  }
  return fail(VMError(VMError::NotCallable{}));
}

Result<VMValue, RichVMError> VM::call_from_host(VMValue callee, std::span<const VMValue> args) {
  const size_t stack_at_entry = stack_.size();
  stack_.push(callee);
  stack_.append(args);
  auto result = apply(callee, args);
  stack_.set_size(stack_at_entry);
  if (!result) return fail(make_error(std::move(result.error())));
  return *result;
}

Result<VMValue, VMError> VM::run_pushed(Result<void, VMError> pushed, size_t depth,
                                        bool offer_errors) {
  if (!pushed) return fail(std::move(pushed.error()));
  return execute_until_depth(depth, offer_errors);
}

// ---- frames -----------------------------------------------------------------------------------

VMError VM::frame_limit_error() {
  return VMError::ValueError{fmt::format("stack overflow: more than {} frames", kMaxFrames)};
}

Result<void, VMError> VM::reuse_frame(uint32_t proto_idx, HeapKey closure, uint8_t argc,
                                      size_t slots) {
  if (frames_.empty()) return fail(VMError(VMError::StackUnderflow{}));
  // Handlers installed by the frame being replaced go with it.
  while (!handlers_.empty() && handlers_.back().prompt_frame >= frames_.size()) handlers_.pop_back();
  CallFrame& frame = frames_.back();
  const size_t from = stack_.size() - slots;
  std::copy(stack_.data() + from, stack_.data() + stack_.size(), stack_.data() + frame.fp);
  stack_.set_size(frame.fp + slots);
  stack_.resize(std::max<size_t>(stack_.size(), frame.fp + prototypes_[proto_idx].locals));
  stack_.reserve_more(prototypes_[proto_idx].max_stack + 1);
  frame.ip = 0;
  frame.proto_idx = proto_idx;
  frame.code = prototypes_[proto_idx].code.data();
  frame.constants = prototypes_[proto_idx].constants.data();
  frame.closure = closure;
  frame.closure_obj = closure_object(closure);
  frame.arg_count = argc;
  return {};
}

// ---- calls from bytecode ------------------------------------------------------------------------

Result<void, VMError> VM::call_value(VMValue callee, uint8_t argc, bool tail) {
  const size_t args_base = stack_.size() - argc;
  switch (callee.tag()) {
    case VMTag::HeapRef: {
      const HeapObject* obj = heap_.get(callee.as_key());
      if (obj && std::holds_alternative<std::unique_ptr<Closure>>(*obj)) {
        return call_closure_inplace(callee.as_key(), args_base, argc, tail);
      }
      if (obj && std::holds_alternative<std::unique_ptr<Continuation>>(*obj)) {
        if (argc != 1) return fail(VMError(VMError::ArityMismatch{1, argc}));
        const VMValue value = stack_.pop();
        return resume_continuation(callee, value);
      }
      break;
    }
    case VMTag::NativeFn: {
      if (is_resumable_native(callee.as_native())) {
        return start_native(callee.as_native(), argc, /*returns_to_native=*/false);
      }
      const ArgumentCopy args(stack_.top(argc));
      auto result = call_native(callee.as_native(), args.view());
      if (!result) return fail(std::move(result.error()));
      stack_.set_size(args_base);
      // A frame with a role (a handler's, say) leaves through its own return path instead.
      if (tail && frames_.back().roles == 0) {
        // The native's value is the current frame's value: leave the frame with it.
        stack_.set_size(frames_.back().fp);
        frames_.pop_back();
      }
      stack_.push(*result);
      collection_point();
      return check_after_native();
    }
    case VMTag::Keyword: {
      if (argc < 1 || argc > 2) return fail(VMError(VMError::ArityMismatch{1, argc}));
      const VMValue coll = stack_[args_base];
      const VMValue fallback = argc == 2 ? stack_[args_base + 1] : VMValue();
      const VMValue found = LV_TRY(keyword_lookup(callee, coll, fallback));
      stack_.set_size(args_base);
      stack_.push(found);
      return {};
    }
    case VMTag::Nil:
    case VMTag::Bool:
    case VMTag::Int:
    case VMTag::Float:
    case VMTag::Ratio:
    case VMTag::Symbol: return fail(VMError(VMError::NotCallable{}));
  }
  const HeapObject* obj = heap_.get(callee.as_key());
  if (!obj) {
    stack_.set_size(args_base);
    return fail(VMError(VMError::NotCallable{}));
  }
  // Vectors index, maps look up and sets test membership when called.
  if (const auto* seq = std::get_if<SeqData>(obj); seq && !seq->is_list()) {
    if (argc != 1) return fail(VMError(VMError::ArityMismatch{1, argc}));
    const VMValue index = stack_[args_base];
    if (!index.is(VMTag::Int)) return fail(VMError(VMError::TypeError{"vector index must be integer"}));
    const int64_t i = index.as_int();
    if (i < 0 || static_cast<uint64_t>(i) >= seq->size()) {
      return fail(VMError(VMError::IndexOutOfBounds{i, seq->size()}));
    }
    const VMValue element = (*seq)[static_cast<size_t>(i)];
    stack_.set_size(args_base);
    stack_.push(element);
    return {};
  }
  if (std::holds_alternative<VMMap>(*obj) || std::holds_alternative<VMSet>(*obj)) {
    return call_associative(callee, args_base, argc);
  }
  stack_.set_size(args_base);
  return fail(VMError(VMError::NotCallable{}));
}

// Maps look up and sets test membership when called. The callee was popped for the call: it
// goes back on the stack above the arguments, because canonicalising the key may collect, and a
// map nothing roots would lose the values it holds (the lookup would answer a freed object).
Result<void, VMError> VM::call_associative(VMValue callee, size_t args_base, uint8_t argc) {
  const bool is_map = heap_.get_as<VMMap>(callee) != nullptr;
  if (is_map ? argc < 1 || argc > 2 : argc != 1) {
    stack_.set_size(args_base);
    return fail(VMError(VMError::ArityMismatch{1, argc}));
  }
  stack_.push(callee);
  const VMValue key = canonicalize_key(stack_[args_base]);
  VMValue result;
  if (is_map) {
    const VMValue* found = heap_.get_as<VMMap>(callee)->find(key);
    result = found ? *found : argc == 2 ? stack_[args_base + 1] : VMValue();
  } else {
    result = heap_.get_as<VMSet>(callee)->contains(key) ? stack_[args_base] : VMValue();
  }
  stack_.set_size(args_base);
  stack_.push(result);
  return {};
}

Result<void, VMError> VM::call_closure_inplace(HeapKey key, size_t args_base, uint8_t argc,
                                               bool tail) {
  const Closure* closure = closure_object(key);
  if (!closure) {
    stack_.set_size(args_base);
    return fail(VMError(VMError::NotCallable{}));
  }
  // The common case first: plain parameters, no guard. Nothing below allocates on the heap
  // before the frame roots the closure.
  for (const ClauseInfo& clause : *closure->clauses) {
    if (!accepts(clause, argc)) continue;
    if (clause.guard_proto_idx || !binds_in_place(clause)) break;
    if (tail) return reuse_frame(clause.proto_idx, key, argc, argc);
    stack_.resize(std::max<size_t>(stack_.size(), args_base + prototypes_[clause.proto_idx].locals));
    return push_frame(clause.proto_idx, static_cast<uint32_t>(args_base), key, argc);
  }

  // Guards and rest lists run code and allocate: hold the clause list ourselves. The arguments
  // stay on the stack (rooted) until a clause is chosen; guard frames root the closure.
  const ClauseList clauses = closure->clauses;
  bool some_accepted = false;
  for (const ClauseInfo& clause : *clauses) {
    if (!accepts(clause, argc)) continue;
    some_accepted = true;
    const bool in_place = binds_in_place(clause);
    const std::optional<ClauseLocals> frame_locals =
        LV_TRY(clause_locals(clause, std::span<const VMValue>(stack_.data() + args_base, argc)));
    if (!frame_locals) continue;
    if (clause.guard_proto_idx) {
      const VMValue verdict = LV_TRY(eval_guard(*clause.guard_proto_idx, key, *frame_locals));
      if (!verdict.truthy()) continue;
    }
    const size_t locals = prototypes_[clause.proto_idx].locals;
    if (in_place && !tail) {
      stack_.resize(std::max<size_t>(stack_.size(), args_base + locals));
      return push_frame(clause.proto_idx, static_cast<uint32_t>(args_base), key, argc);
    }
    stack_.set_size(args_base);
    stack_.append(*frame_locals);
    if (tail) return reuse_frame(clause.proto_idx, key, argc, locals);
    return push_frame(clause.proto_idx, static_cast<uint32_t>(args_base), key, argc);
  }
  stack_.set_size(args_base);
  if (some_accepted) return fail(VMError(VMError::NoMatchingClause{}));
  return fail(wrong_argument_count(argc, *clauses));
}

// The locals of a frame for `clause` when the arguments fit its parameters: the values they
// bind, the other slots nil. Nothing when a pattern does not fit.
Result<std::optional<VM::ClauseLocals>, VMError> VM::clause_locals(const ClauseInfo& clause,
                                                                    std::span<const VMValue> args) {
  // The callee may be reachable only from our caller's C++ frame (it was popped to be called),
  // and what matching allocates only from `locals`: nothing may be collected until a frame or
  // the stack holds them.
  GcInhibit inhibit(heap_);
  ClauseLocals locals(prototypes_[clause.proto_idx].locals);
  if (clause.patterns.empty()) {
    const size_t fixed = clause.is_variadic ? clause.arity : args.size();
    std::copy_n(args.begin(), std::min(fixed, locals.size()), locals.begin());
    if (clause.is_variadic && clause.arity < locals.size()) {
      locals[clause.arity] = make_list(args.subspan(clause.arity));
    }
    return locals;
  }
  if (!LV_TRY(bind_pattern_args_for_clause(*this, clause, args, locals))) return std::nullopt;
  return locals;
}

// ---- calls from native code -------------------------------------------------------------------

Result<void, VMError> VM::call_closure_from_native(HeapKey key, size_t args_base, size_t argc) {
  const Closure* closure = closure_object(key);
  if (closure && argc <= UINT8_MAX) {
    for (const ClauseInfo& clause : *closure->clauses) {
      if (!accepts(clause, argc)) continue;
      if (clause.guard_proto_idx || !binds_in_place(clause)) break;
      stack_.resize(std::max<size_t>(stack_.size(), args_base + prototypes_[clause.proto_idx].locals));
      return push_frame(clause.proto_idx, static_cast<uint32_t>(args_base), key,
                        static_cast<uint8_t>(argc));
    }
  }
  const std::vector<VMValue> args(stack_.data() + args_base, stack_.data() + stack_.size());
  stack_.set_size(args_base);
  return call_closure_with_args(key, args);
}

Result<void, VMError> VM::call_closure_with_args(HeapKey key, std::span<const VMValue> args) {
  const Closure* closure = closure_object(key);
  if (!closure) return fail(VMError(VMError::NotCallable{}));
  const ClauseList clauses = closure->clauses;
  const size_t argc = args.size();
  bool some_accepted = false;
  for (const ClauseInfo& clause : *clauses) {
    if (!accepts(clause, argc)) continue;
    some_accepted = true;
    const size_t stack_at_entry = stack_.size();
    // The arguments go on the stack first: rooted while the rest list and the guard allocate.
    stack_.append(args);
    auto frame_locals = clause_locals(clause, stack_.view().subspan(stack_at_entry));
    if (frame_locals && !*frame_locals) {
      stack_.set_size(stack_at_entry);
      continue;
    }
    if (frame_locals && clause.guard_proto_idx) {
      auto verdict = eval_guard(*clause.guard_proto_idx, key, **frame_locals);
      if (!verdict) {
        stack_.set_size(stack_at_entry);
        return fail(std::move(verdict.error()));
      }
      if (!verdict->truthy()) {
        stack_.set_size(stack_at_entry);
        continue;
      }
    }
    stack_.set_size(stack_at_entry);
    if (!frame_locals) return fail(std::move(frame_locals.error()));
    stack_.append(**frame_locals);
    return push_frame(clause.proto_idx, static_cast<uint32_t>(stack_at_entry), key, clamp_u8(argc));
  }
  if (some_accepted) return fail(VMError(VMError::NoMatchingClause{}));
  uint8_t smallest = 0;
  if (!clauses->empty()) {
    smallest = std::min_element(clauses->begin(), clauses->end(), [](const auto& x, const auto& y) {
                 return x.arity < y.arity;
               })->arity;
  }
  return fail(VMError(VMError::ArityMismatch{smallest, clamp_u8(argc)}));
}

Result<VMValue, VMError> VM::eval_guard(uint32_t proto_idx, HeapKey closure,
                                        std::span<const VMValue> locals) {
  const size_t stack_at_entry = stack_.size();
  const size_t frames_at_entry = frames_.size();
  stack_.append(locals);
  stack_.resize(stack_at_entry + prototypes_[proto_idx].locals);
  const size_t handlers_at_entry = handlers_.size();
  auto result = run_pushed(push_frame(proto_idx, static_cast<uint32_t>(stack_at_entry), closure, 0),
                           frames_at_entry, /*offer_errors=*/false);
  cut_frames(frames_at_entry);
  stack_.set_size(stack_at_entry);
  handlers_.resize(std::min(handlers_.size(), handlers_at_entry));
  return result;
}

// `CallNative index argc`: the arguments are the top of the stack; the result replaces them.
Result<void, VMError> VM::call_native_from_stack(uint16_t index, uint8_t argc) {
  if (is_resumable_native(index)) return start_native(index, argc, /*returns_to_native=*/false);
  const size_t args_base = stack_.size() - argc;
  // A built-in native never calls back into the language (those that do are resumable), so the
  // value stack stays where it is and the native reads its arguments in place; a host function
  // may re-enter the engine and sees a copy.
  [[maybe_unused]] const VMValue* const stack_before = stack_.data();
  auto result = index < natives_.size() ? call_native(index, stack_.top(argc))
                                        : call_native(index, ArgumentCopy(stack_.top(argc)).view());
  LV_CHECK(index >= natives_.size() || stack_.data() == stack_before,
           "a built-in native moved the value stack under its arguments");
  if (!result) return fail(std::move(result.error()));
  stack_.set_size(args_base);
  stack_.push(*result);
  // Natives allocate with collection held off; this is where their garbage gets collected.
  collection_point();
  return check_after_native();
}

Result<VMValue, VMError> VM::call_native(uint16_t index, std::span<const VMValue> args) {
  if (is_resumable_native(index)) return run_native_to_completion(index, args);
  GcInhibit inhibit(heap_);  // native code holds values the collector cannot see
  if (index < natives_.size()) return natives_[index].func(*this, args);
  const size_t dynamic = index - natives_.size();
  if (dynamic >= dynamic_natives_.size() || !dynamic_natives_[dynamic].func) {
    return fail(VMError(VMError::NotCallable{}));
  }
  // A copy keeps the callable alive even if the table grows during the call.
  const DynamicNativeFn func = dynamic_natives_[dynamic].func;
  return func(*this, args);
}

Result<VMValue, VMError> VM::keyword_lookup(VMValue keyword, VMValue coll, VMValue fallback) {
  if (const auto* map = heap_.get_as<VMMap>(coll)) {
    if (const VMValue* found = map->find(keyword)) return *found;
  } else if (const auto* instance = heap_.get_as<VariantInstance>(coll)) {
    if (const auto field = variant_field_lookup(type_registry_, *instance, keyword.as_name())) {
      return field->first;
    }
  }
  return fallback;
}

// ---- closures ---------------------------------------------------------------------------------

const ClauseList& VM::single_clause_list(uint32_t proto_idx) {
  ClauseList& clauses = single_clause_lists_[proto_idx];
  if (!clauses) {
    const Prototype& proto = prototypes_[proto_idx];
    clauses = std::make_shared<const std::vector<ClauseInfo>>(
        std::vector<ClauseInfo>{ClauseInfo{proto_idx, proto.arity, proto.is_variadic, {}, {}}});
  }
  return clauses;
}

Result<void, VMError> VM::make_closure(uint32_t proto_idx, uint8_t captures) {
  const Prototype& proto = prototypes_[proto_idx];
  if (captures != proto.upvalues) {
    return fail(VMError(VMError::TypeError{"closure captures do not match its function"}));
  }
  auto closure = std::make_unique<Closure>();
  closure->clauses = single_clause_list(proto_idx);
  // The captures stay on the stack (rooted) until the closure holds them.
  const auto upvalues = stack_.top(captures);
  closure->upvalues.assign(upvalues.begin(), upvalues.end());
  const VMValue made = alloc(HeapObject(std::move(closure)));
  stack_.set_size(stack_.size() - captures);
  stack_.push(made);
  return {};
}

Result<void, VMError> VM::make_multi_closure(VMValue template_ref, uint8_t captures) {
  if (!template_ref.is(VMTag::HeapRef)) {
    return fail(VMError(VMError::TypeError{"expected closure template constant"}));
  }
  const auto* tmpl = heap_.get_as<ClosureTemplate>(template_ref);
  if (!tmpl) return fail(VMError(VMError::TypeError{"expected closure template"}));
  // Every clause body and guard indexes the shared upvalue array: it must cover them all.
  auto fits = [&](uint32_t idx) {
    return idx < prototypes_.size() && prototypes_[idx].upvalues <= captures;
  };
  for (const ClauseInfo& clause : *tmpl->clauses) {
    if (!fits(clause.proto_idx) || (clause.guard_proto_idx && !fits(*clause.guard_proto_idx))) {
      return fail(VMError(VMError::TypeError{"closure captures do not match its function"}));
    }
  }
  auto closure = std::make_unique<Closure>();
  closure->clauses = tmpl->clauses;
  const auto upvalues = stack_.top(captures);
  closure->upvalues.assign(upvalues.begin(), upvalues.end());
  const VMValue made = alloc(HeapObject(std::move(closure)));
  stack_.set_size(stack_.size() - captures);
  stack_.push(made);
  return {};
}

}  // namespace lv
