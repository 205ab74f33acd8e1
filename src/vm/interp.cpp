// The instruction loop. Hot state (ip, frame base, code and constants of the running prototype)
// lives in locals and is written back to the frame before anything that can push a frame, fail
// or collect. Never hold a reference into the value stack across a push, an allocation or a
// call back into the language.
#include <fmt/format.h>

#include "stdlib/natives.hpp"
#include "vm/opcode.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

uint8_t clamp_u8(size_t n) { return static_cast<uint8_t>(std::min<size_t>(n, UINT8_MAX)); }

VMError not_yet_implemented(OpCode op) {
  return VMError::ValueError{
      fmt::format("not yet implemented: {}", kOpcodeInfo[static_cast<size_t>(op)].name)};
}

}  // namespace

// ---- entry points ---------------------------------------------------------------------------

Result<VMValue, RichVMError> VM::run(uint32_t proto_idx, std::span<const VMValue> args) {
  const size_t stack_at_entry = stack_.size();
  const size_t frames_at_entry = frames_.size();
  const uint8_t arity = prototypes_[proto_idx].arity;
  if (prototypes_[proto_idx].is_variadic && args.size() < arity) {
    return fail(make_error(VMError::ArityMismatch{arity, clamp_u8(args.size())}));
  }
  // Arguments go on the stack first so they stay rooted while the rest list is allocated.
  stack_.insert(stack_.end(), args.begin(), args.end());
  if (prototypes_[proto_idx].is_variadic) {
    const VMValue rest = make_list(std::span(stack_).subspan(stack_at_entry + arity));
    stack_.resize(stack_at_entry + arity);
    stack_.push_back(rest);
  }
  const size_t locals = prototypes_[proto_idx].locals;
  while (stack_.size() < stack_at_entry + locals) stack_.push_back(VMValue());
  frames_.push_back(CallFrame{0, static_cast<uint32_t>(stack_at_entry), proto_idx, std::nullopt,
                              clamp_u8(args.size())});
  auto result = execute(frames_at_entry);
  if (!result) {
    RichVMError error = make_error(std::move(result.error()));
    // A failed run leaves no trace: the next run starts from the state before this one.
    stack_.resize(stack_at_entry);
    frames_.resize(frames_at_entry);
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
        GcInhibit inhibit(heap_);  // the argument is not on the stack
        const VMValue key = canonicalize_key(args[0]);
        return set->contains(key) ? args[0] : VMValue();
      }
      return fail(VMError(VMError::NotCallable{}));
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

// ---- calls that do not push frames ------------------------------------------------------------

Result<VMValue, VMError> VM::call_native(uint16_t index, std::span<const VMValue> args) {
  GcInhibit inhibit(heap_);  // native code holds values the collector cannot see
  if (index < kNativeCount) return native_table()[index].func(*this, args);
  const size_t dynamic = index - kNativeCount;
  if (dynamic >= dynamic_natives_.size()) return fail(VMError(VMError::NotCallable{}));
  // A copy keeps the callable alive even if the table grows during the call.
  const DynamicNativeFn func = dynamic_natives_[dynamic].func;
  return func(*this, args);
}

Result<VMValue, VMError> VM::keyword_lookup(VMValue keyword, VMValue coll, VMValue fallback) {
  if (const auto* map = heap_.get_as<VMMap>(coll)) {
    if (const VMValue* found = map->find(keyword)) return *found;
  }
  return fallback;
}

// ---- the loop ---------------------------------------------------------------------------------

Result<VMValue, VMError> VM::execute(size_t base_depth) {
  for (;;) {
    auto step_result = step(base_depth);
    if (!step_result) return fail(std::move(step_result.error()));
    if (*step_result) return **step_result;
  }
}

// Runs instructions of the current frame until a frame change, an error or the end of the run
// (the frame at `base_depth` returned: its value is the result).
Result<std::optional<VMValue>, VMError> VM::step(size_t base_depth) {
  if (frames_.size() <= base_depth) return fail(VMError(VMError::StackUnderflow{}));
  CallFrame& frame = frames_.back();
  const Prototype& proto = prototypes_[frame.proto_idx];
  const uint32_t* const code = proto.code.data();
  const uint32_t code_len = static_cast<uint32_t>(proto.code.size());
  const VMValue* const constants = proto.constants.data();
  const uint32_t fp = frame.fp;
  uint32_t ip = frame.ip;

  auto pop = [&]() -> std::optional<VMValue> {
    if (stack_.size() <= 0) return std::nullopt;
    VMValue v = stack_.back();
    stack_.pop_back();
    return v;
  };
  // Write the instruction pointer back before anything that may need it (errors, new frames).
  auto sync = [&] { frames_.back().ip = ip; };
  auto error = [&](VMError e) -> Result<std::optional<VMValue>, VMError> {
    sync();
    return fail(std::move(e));
  };

  for (;;) {
    if (ip >= code_len) return error(VMError::StackUnderflow{});
    const uint32_t word = code[ip++];
    const auto ins = decode(word);
    if (!ins) return error(VMError::InvalidOpcode{static_cast<uint8_t>(word & 0xFF)});
    const uint16_t u16 = arg_u16(ins->a, ins->b);
    switch (ins->op) {
      case OpCode::Const: stack_.push_back(constants[u16]); break;
      case OpCode::Pop:
        if (!pop()) return error(VMError::StackUnderflow{});
        break;
      case OpCode::Dup:
        if (stack_.empty()) return error(VMError::StackUnderflow{});
        stack_.push_back(stack_.back());
        break;
      case OpCode::GetLocal: {
        const size_t i = fp + ins->a;
        if (i >= stack_.size()) return error(VMError::IndexOutOfBounds{int64_t(i), stack_.size()});
        stack_.push_back(stack_[i]);
        break;
      }
      case OpCode::SetLocal: {
        auto v = pop();
        if (!v) return error(VMError::StackUnderflow{});
        const size_t i = fp + ins->a;
        if (i >= stack_.size()) return error(VMError::IndexOutOfBounds{int64_t(i), stack_.size()});
        stack_[i] = *v;
        break;
      }
      case OpCode::GetUpvalue:
      case OpCode::SetUpvalue: {
        const auto& closure_key = frames_.back().closure;
        if (!closure_key) return error(VMError::TypeError{"no closure for upvalue access"});
        auto* obj = heap_.get_mut(*closure_key);
        auto* closure = obj ? std::get_if<std::unique_ptr<Closure>>(obj) : nullptr;
        if (!closure || ins->a >= (*closure)->upvalues.size()) {
          return error(VMError::TypeError{"expected closure"});
        }
        if (ins->op == OpCode::GetUpvalue) {
          stack_.push_back((*closure)->upvalues[ins->a]);
        } else {
          auto v = pop();
          if (!v) return error(VMError::StackUnderflow{});
          (*closure)->upvalues[ins->a] = *v;
        }
        break;
      }
      case OpCode::GetGlobal: {
        const VMValue sym = constants[u16];
        if (!sym.is(VMTag::Symbol)) return error(VMError::TypeError{"expected symbol"});
        auto v = get_global(sym.as_name());
        if (!v) return error(VMError::UndefinedGlobal{std::string(interner_.resolve(sym.as_name()))});
        stack_.push_back(*v);
        break;
      }
      case OpCode::GetGlobalSlot: {
        if (u16 >= globals_.size()) return error(VMError::UndefinedGlobal{fmt::format("slot {}", u16)});
        const GlobalSlot& slot = globals_[u16];
        if (!slot.bound) return error(VMError::UndefinedGlobal{std::string(interner_.resolve(slot.name))});
        stack_.push_back(slot.value);
        break;
      }
      case OpCode::SetGlobal:
      case OpCode::DefGlobal: {
        const VMValue sym = constants[u16];
        if (!sym.is(VMTag::Symbol)) return error(VMError::TypeError{"expected symbol"});
        auto v = pop();
        if (!v) return error(VMError::StackUnderflow{});
        set_global(sym.as_name(), *v);
        if (v->is(VMTag::HeapRef)) {
          auto* obj = heap_.get_mut(v->as_key());
          auto* effect = obj ? std::get_if<std::unique_ptr<EffectObject>>(obj) : nullptr;
          if (effect && !(*effect)->name) (*effect)->name = sym.as_name();
        }
        break;
      }
      case OpCode::Not: {
        auto v = pop();
        if (!v) return error(VMError::StackUnderflow{});
        stack_.push_back(VMValue::boolean(!v->truthy()));
        break;
      }
      case OpCode::Jump: {
        const int16_t offset = arg_i16(ins->a, ins->b);
        ip += offset;
        // A loop that allocates only through natives must still collect.
        if (offset < 0) collection_point();
        break;
      }
      case OpCode::JumpIfFalse:
      case OpCode::JumpIfTrue: {
        auto v = pop();
        if (!v) return error(VMError::StackUnderflow{});
        if (v->truthy() == (ins->op == OpCode::JumpIfTrue)) ip += arg_i16(ins->a, ins->b);
        break;
      }
      case OpCode::MakeList:
      case OpCode::MakeVector:
      case OpCode::MakeMap:
      case OpCode::MakeSet: {
        sync();
        make_collection(ins->op, u16);
        break;
      }
      case OpCode::CallNative: {
        sync();
        const size_t argc = std::min<size_t>(ins->c, stack_.size());
        std::vector<VMValue> args(stack_.end() - argc, stack_.end());
        stack_.resize(stack_.size() - argc);
        auto result = call_native(u16, args);
        if (!result) return error(std::move(result.error()));
        stack_.push_back(*result);
        // Natives allocate with collection held off; this is where their garbage gets collected.
        collection_point();
        // The native may have nested runs that grew the frame table: reload before continuing.
        return std::optional<VMValue>();
      }
      case OpCode::Call: {
        sync();
        auto called = call_value(ins->a);
        if (!called) return fail(std::move(called.error()));
        return std::optional<VMValue>();
      }
      case OpCode::Return: {
        auto result = pop();
        if (!result) return error(VMError::StackUnderflow{});
        const uint32_t frame_fp = frames_.back().fp;
        frames_.pop_back();
        if (stack_.size() > frame_fp) stack_.resize(frame_fp);
        if (frames_.size() == base_depth) return std::optional<VMValue>(*result);
        stack_.push_back(*result);
        return std::optional<VMValue>();
      }
      case OpCode::MakeVariant: return error(VMError::TypeError{"unknown variant type"});
      case OpCode::Add:
      case OpCode::Sub:
      case OpCode::Mul:
      case OpCode::Div:
      case OpCode::Rem:
      case OpCode::Neg:
      case OpCode::Eq:
      case OpCode::Ne:
      case OpCode::Lt:
      case OpCode::Le:
      case OpCode::Gt:
      case OpCode::Ge:
      case OpCode::TailCall:
      case OpCode::MakeClosure:
      case OpCode::MakeMultiClosure:
      case OpCode::PushHandler:
      case OpCode::PopHandler:
      case OpCode::Perform:
      case OpCode::Resume:
      case OpCode::PerformOp: return error(not_yet_implemented(ins->op));
    }
  }
}

// Builds a collection from the topmost values. The operands stay on the stack (rooted) until the
// collection object exists, since canonicalising keys and allocating may collect.
void VM::make_collection(OpCode op, uint16_t count) {
  const size_t wanted = op == OpCode::MakeMap ? size_t(count) * 2 : count;
  const size_t n = std::min(wanted, stack_.size());
  const size_t base = stack_.size() - n;
  VMValue made;
  if (op == OpCode::MakeMap) {
    for (size_t i = base; i + 1 < stack_.size(); i += 2) stack_[i] = canonicalize_key(stack_[i]);
    auto map = VMMap().transient();
    for (size_t i = base; i + 1 < stack_.size(); i += 2) map.assoc(stack_[i], stack_[i + 1]);
    made = alloc(HeapObject(std::move(map).persistent()));
  } else if (op == OpCode::MakeSet) {
    for (size_t i = base; i < stack_.size(); ++i) stack_[i] = canonicalize_key(stack_[i]);
    auto set = VMSet().transient();
    for (size_t i = base; i < stack_.size(); ++i) set.insert(stack_[i]);
    made = alloc(HeapObject(std::move(set).persistent()));
  } else {
    SeqData seq{VMVec::from_range(std::span(stack_).subspan(base)),
                op == OpCode::MakeList ? SeqKind::List : SeqKind::Vector};
    made = alloc(HeapObject(std::move(seq)));
  }
  stack_.resize(base);
  stack_.push_back(made);
}

// `Call argc`: the callee is on top of its arguments.
Result<void, VMError> VM::call_value(uint8_t argc) {
  if (stack_.empty()) return fail(VMError(VMError::StackUnderflow{}));
  const VMValue callee = stack_.back();
  stack_.pop_back();
  const size_t n = std::min<size_t>(argc, stack_.size());
  const size_t args_base = stack_.size() - n;
  switch (callee.tag()) {
    case VMTag::NativeFn: {
      std::vector<VMValue> args(stack_.begin() + args_base, stack_.end());
      stack_.resize(args_base);
      auto result = call_native(callee.as_native(), args);
      if (!result) return fail(std::move(result.error()));
      stack_.push_back(*result);
      collection_point();
      return {};
    }
    case VMTag::Keyword: {
      if (argc < 1 || argc > 2) return fail(VMError(VMError::ArityMismatch{1, argc}));
      const VMValue coll = stack_[args_base];
      const VMValue fallback = argc == 2 ? stack_[args_base + 1] : VMValue();
      stack_.resize(args_base);
      auto result = keyword_lookup(callee, coll, fallback);
      if (!result) return fail(std::move(result.error()));
      stack_.push_back(*result);
      return {};
    }
    case VMTag::HeapRef: return call_heap_value(callee, argc, args_base);
    case VMTag::Nil:
    case VMTag::Bool:
    case VMTag::Int:
    case VMTag::Float:
    case VMTag::Ratio:
    case VMTag::Symbol: return fail(VMError(VMError::NotCallable{}));
  }
  return fail(VMError(VMError::NotCallable{}));
}

// Vectors index, maps look up and sets test membership when called.
Result<void, VMError> VM::call_heap_value(VMValue callee, uint8_t argc, size_t args_base) {
  const HeapObject* obj = heap_.get(callee.as_key());
  if (!obj) return fail(VMError(VMError::NotCallable{}));
  if (const auto* seq = std::get_if<SeqData>(obj); seq && seq->kind == SeqKind::Vector) {
    if (argc != 1) return fail(VMError(VMError::ArityMismatch{1, argc}));
    const VMValue index = stack_[args_base];
    if (!index.is(VMTag::Int)) return fail(VMError(VMError::TypeError{"vector index must be integer"}));
    const int64_t i = index.as_int();
    if (i < 0 || static_cast<uint64_t>(i) >= seq->data.size()) {
      return fail(VMError(VMError::IndexOutOfBounds{i, seq->data.size()}));
    }
    const VMValue element = seq->data[static_cast<size_t>(i)];
    stack_.resize(args_base);
    stack_.push_back(element);
    return {};
  }
  if (std::holds_alternative<VMMap>(*obj)) {
    if (argc < 1 || argc > 2) return fail(VMError(VMError::ArityMismatch{1, argc}));
    const VMMap map = std::get<VMMap>(*obj);  // our own handle: canonicalising may collect
    const VMValue key = canonicalize_key(stack_[args_base]);
    const VMValue fallback = argc == 2 ? stack_[args_base + 1] : VMValue();
    const VMValue* found = map.find(key);
    const VMValue result = found ? *found : fallback;
    stack_.resize(args_base);
    stack_.push_back(result);
    return {};
  }
  if (std::holds_alternative<VMSet>(*obj)) {
    if (argc != 1) return fail(VMError(VMError::ArityMismatch{1, argc}));
    const VMSet set = std::get<VMSet>(*obj);
    const VMValue key = canonicalize_key(stack_[args_base]);
    const VMValue result = set.contains(key) ? stack_[args_base] : VMValue();
    stack_.resize(args_base);
    stack_.push_back(result);
    return {};
  }
  stack_.resize(args_base);
  return fail(VMError(VMError::NotCallable{}));
}

}  // namespace lv
