// The instruction loop. Hot state — the instruction pointer, the constants, the frame's locals and
// the stack top — lives in locals. The code was verified when installed (operands in range, no
// path off the end, stack depth within the prototype's `max_stack`, which push_frame reserved),
// so the loop reads and writes through raw pointers without per-instruction checks.
//
// CAUTION: `base`, `locals` and `sp` point into the value stack, which moves when it grows. SAVE()
// writes the state back before anything that can push a frame, allocate, collect, call back into
// the language or fail; LOAD() re-reads it afterwards.
#include <fmt/format.h>

#include "vm/numbers.hpp"
#include "vm/opcode.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

VMError not_yet_implemented(OpCode op) {
  return VMError::ValueError{
      fmt::format("not yet implemented: {}", kOpcodeInfo[static_cast<size_t>(op)].name)};
}

bool both(const VMValue* x, VMTag tag) noexcept { return x[0].is(tag) & x[1].is(tag); }

}  // namespace

// The operands the inline all-Int / all-Float paths do not cover: mixed kinds, ratios, errors.
// Replaces the top two values with the result.
Result<void, VMError> VM::binary_slow(OpCode op) {
  using Arithmetic = Result<VMValue, VMError> (*)(VMValue, VMValue);
  using Comparison = Result<bool, VMError> (*)(VMValue, VMValue);
  const VMValue x = stack_[stack_.size() - 2], y = stack_.back();
  VMValue result;
  auto arithmetic = [&](Arithmetic f) -> Result<void, VMError> {
    result = LV_TRY(f(x, y));
    return {};
  };
  auto comparison = [&](Comparison f) -> Result<void, VMError> {
    result = VMValue::boolean(LV_TRY(f(x, y)));
    return {};
  };
  if (op == OpCode::Add) LV_TRY(arithmetic(binary_add));
  else if (op == OpCode::Sub) LV_TRY(arithmetic(binary_sub));
  else if (op == OpCode::Mul) LV_TRY(arithmetic(binary_mul));
  else if (op == OpCode::Div) LV_TRY(arithmetic(binary_div));
  else if (op == OpCode::Rem) LV_TRY(arithmetic(binary_rem));
  else if (op == OpCode::Lt) LV_TRY(comparison(compare_lt));
  else if (op == OpCode::Le) LV_TRY(comparison(compare_le));
  else if (op == OpCode::Gt) LV_TRY(comparison(compare_gt));
  else if (op == OpCode::Ge) LV_TRY(comparison(compare_ge));
  else if (op == OpCode::Eq || op == OpCode::Ne) {
    result = VMValue::boolean(heap_.language_equal(x, y) == (op == OpCode::Eq));
  } else {
    return fail(VMError(not_yet_implemented(op)));
  }
  stack_.set_size(stack_.size() - 1);
  stack_.back() = result;
  return {};
}

Result<VMValue, VMError> VM::execute_until_depth(size_t depth, bool offer_errors) {
  // Frames below `depth` wait on a C++ caller: no capture may take them.
  const size_t outer_floor = std::exchange(capture_floor_, depth);
  for (;;) {
    auto result = interpret(depth);
    if (!result && frames_.size() > depth) {
      std::optional<VMError> standing = give_error_to_natives(depth, std::move(result.error()));
      if (!standing && frames_.size() > depth) continue;
      if (!standing) {
        capture_floor_ = outer_floor;
        return stack_.pop();
      }
      result = fail(std::move(*standing));
    }
    if (result || !offer_errors || frames_.size() <= depth || !try_raise_error(result.error())) {
      capture_floor_ = outer_floor;
      return result;
    }
  }
}

Result<VMValue, VMError> VM::interpret(size_t depth) {
  const uint32_t* code;
  const VMValue* consts;
  const uint32_t* ip;
  VMValue* base;
  VMValue* locals;
  VMValue* sp;
  Closure* closure;
  uint32_t word;
  VMValue returned;  // the value a Return or ReturnLocal leaves its frame with

  // One label per opcode, generated from the opcode list so none can be missing.
  static const void* const kDispatch[kOpcodeCount] = {
#define LV_OPCODE(name, format, pops, pushes, flow, doc) &&op_##name,
#include "vm/opcodes.def"
#undef LV_OPCODE
  };

#define LOAD()                                         \
  do {                                                 \
    const CallFrame& f_ = frames_.back();              \
    code = f_.code;                                    \
    consts = f_.constants;                             \
    ip = code + f_.ip;                                 \
    base = stack_.data();                              \
    locals = base + f_.fp;                             \
    sp = base + stack_.size();                         \
    closure = f_.closure_obj;                          \
  } while (0)
#define SAVE()                                            \
  do {                                                    \
    frames_.back().ip = static_cast<uint32_t>(ip - code); \
    stack_.set_size(static_cast<size_t>(sp - base));      \
  } while (0)
#define FAIL(e)              \
  do {                       \
    SAVE();                  \
    return fail(VMError(e)); \
  } while (0)
// Runs `expr` (a Result) with the state written back, then reloads it.
#define SLOW(expr)                                          \
  do {                                                      \
    SAVE();                                                 \
    if (auto r_ = (expr); !r_) return fail(std::move(r_.error())); \
    LOAD();                                                 \
  } while (0)
// After a slow path that may have finished frames: the run ends when they reach `depth`.
#define SETTLE()                                         \
  do {                                                   \
    if (frames_.size() <= depth) return stack_.pop();    \
    LOAD();                                              \
  } while (0)
#define NEXT()                       \
  do {                               \
    word = *ip++;                    \
    goto* kDispatch[word & 0xFF];    \
  } while (0)
#define OP() static_cast<OpCode>(word & 0xFF)
#define A() static_cast<uint8_t>(word >> 8)
#define U16() static_cast<uint16_t>(word >> 8)
#define C() static_cast<uint8_t>(word >> 24)
// The inline cases of a binary instruction; anything else goes to binary_slow.
#define BINARY(INT_CASE, FLOAT_CASE)                          \
  do {                                                        \
    VMValue* x_ = sp - 2;                                     \
    if (both(x_, VMTag::Int)) {                               \
      const int64_t a_ = x_[0].as_int(), b_ = x_[1].as_int(); \
      INT_CASE;                                               \
    } else if (both(x_, VMTag::Float)) {                      \
      const double a_ = x_[0].as_float(), b_ = x_[1].as_float(); \
      FLOAT_CASE;                                             \
    } else {                                                  \
      SLOW(binary_slow(OP()));                                \
      NEXT();                                                 \
    }                                                         \
    --sp;                                                     \
    NEXT();                                                   \
  } while (0)
#define WRAP(OPERATOR) \
  static_cast<int64_t>(static_cast<uint64_t>(a_) OPERATOR static_cast<uint64_t>(b_))
// Enters prototype `proto_idx`, the direct clause of the closure `target` (key `key`; the object
// may be null when the code reads no upvalue), whose `argc` arguments are the top of the stack,
// the callee already off it. The fast path, when the stack has room for the callee's
// locals and verified depth, writes the frame and the loop state directly; otherwise the stack
// grows through push_frame (which also refuses a frame beyond the limit).
#define ENTER_DIRECT(proto_idx, key, target, argc)                                             \
  do {                                                                                         \
    const uint32_t proto_idx_ = (proto_idx);                                                   \
    const Prototype& proto_ = prototypes_[proto_idx_];                                         \
    VMValue* const frame_ = sp - (argc);                                                       \
    VMValue* const locals_end_ = frame_ + proto_.locals;                                       \
    if (frames_.size() < kMaxFrames &&                                                         \
        locals_end_ + proto_.max_stack + 1 <= base + stack_.capacity()) [[likely]] {           \
      frames_.back().ip = static_cast<uint32_t>(ip - code);                                    \
      for (; sp < locals_end_; ++sp) *sp = VMValue();                                          \
      const CallFrame& f_ = push_frame_record(proto_idx_, static_cast<uint32_t>(frame_ - base), \
                                              (key), (argc), (target));                        \
      code = f_.code;                                                                          \
      consts = f_.constants;                                                                   \
      ip = code;                                                                               \
      locals = frame_;                                                                         \
      closure = (target);                                                                      \
      CALL_CHECK_POINT();                                                                      \
      NEXT();                                                                                  \
    }                                                                                          \
    SAVE();                                                                                    \
    const size_t args_base_ = static_cast<size_t>(frame_ - base);                              \
    stack_.resize(std::max<size_t>(stack_.size(), args_base_ + proto_.locals));                \
    LV_TRY(push_frame(proto_idx_, static_cast<uint32_t>(args_base_), (key), (argc), (target))); \
    LOAD();                                                                                    \
    NEXT();                                                                                    \
  } while (0)
// A check point (a call entered, a backward jump taken): once every kCheckPointsPerPoll, the
// poll for a due collection and for the limits; stress builds poll at every one.
#define CHECK_POINT()                                                            \
  do {                                                                           \
    if (--check_points_to_poll_ == 0 || LORVANE_GC_STRESS != 0) [[unlikely]] {   \
      SAVE();                                                                    \
      if (auto r_ = poll(true); !r_) return fail(std::move(r_.error()));         \
    }                                                                            \
  } while (0)
// A call entered: the same countdown, but stress builds do not collect at every call as they do
// at backward jumps (a deep recursion would walk its whole stack at each one).
#define CALL_CHECK_POINT()                                                       \
  do {                                                                           \
    if (--check_points_to_poll_ == 0) [[unlikely]] {                             \
      SAVE();                                                                    \
      if (auto r_ = poll(true); !r_) return fail(std::move(r_.error()));         \
    }                                                                            \
  } while (0)
// Operands of a later word of a fused run.
#define WORD_A(w) static_cast<uint8_t>((w) >> 8)
#define WORD_U16(w) static_cast<uint16_t>((w) >> 8)
// Local A compared with SECOND (both integers), branching as the run's JumpIfFalse at ip[2].
#define FUSED_BRANCH(SECOND, OPERATOR)                            \
  do {                                                            \
    const VMValue& x_ = locals[A()];                              \
    const VMValue& y_ = SECOND;                                   \
    if (x_.is(VMTag::Int) & y_.is(VMTag::Int)) {                  \
      const bool holds_ = x_.as_int() OPERATOR y_.as_int();       \
      const uint32_t jump_ = ip[2];                               \
      ip += 3;                                                    \
      if (!holds_) ip += static_cast<int16_t>(WORD_U16(jump_));   \
      NEXT();                                                     \
    }                                                             \
    *sp++ = x_;                                                   \
    NEXT();                                                       \
  } while (0)
// Local A combined with SECOND (both integers, wrapping as Add and Sub do), pushed.
#define FUSED_ARITHMETIC(SECOND, OPERATOR)                        \
  do {                                                            \
    const VMValue& x_ = locals[A()];                              \
    const VMValue& y_ = SECOND;                                   \
    if (x_.is(VMTag::Int) & y_.is(VMTag::Int)) {                  \
      const int64_t a_ = x_.as_int(), b_ = y_.as_int();           \
      VMValue::store_int(sp++, WRAP(OPERATOR));                   \
      ip += 2;                                                    \
      NEXT();                                                     \
    }                                                             \
    *sp++ = x_;                                                   \
    NEXT();                                                       \
  } while (0)

  if (frames_.size() <= depth) return fail(VMError(VMError::StackUnderflow{}));
  LOAD();
  NEXT();

op_Const:
  *sp++ = consts[U16()];
  NEXT();
op_Pop:
  --sp;
  NEXT();
op_Dup:
  *sp = sp[-1];
  ++sp;
  NEXT();
op_GetLocal:
  *sp++ = locals[A()];
  NEXT();
op_SetLocal:
  locals[A()] = *--sp;
  NEXT();
op_GetUpvalue:
  if (!closure) FAIL(VMError::TypeError{"no closure for upvalue access"});
  *sp++ = closure->upvalues[A()];
  NEXT();
op_SetUpvalue:
  if (!closure) FAIL(VMError::TypeError{"no closure for upvalue access"});
  closure->upvalues[A()] = *--sp;
  NEXT();
op_GetGlobalSlot: {
  const uint16_t index = U16();
  if (index >= globals_.size()) FAIL(VMError::UndefinedGlobal{fmt::format("slot {}", index)});
  const GlobalSlot& slot = globals_[index];
  if (!slot.bound) FAIL(VMError::UndefinedGlobal{std::string(interner_.resolve(slot.name))});
  *sp++ = slot.value;
  NEXT();
}
op_GetGlobal: {
  const VMValue sym = consts[U16()];
  if (!sym.is(VMTag::Symbol)) FAIL(VMError::TypeError{"expected symbol"});
  auto v = get_global(sym.as_name());
  if (!v) FAIL(VMError::UndefinedGlobal{std::string(interner_.resolve(sym.as_name()))});
  *sp++ = *v;
  NEXT();
}
op_SetGlobal:
op_DefGlobal: {
  const VMValue sym = consts[U16()];
  if (!sym.is(VMTag::Symbol)) FAIL(VMError::TypeError{"expected symbol"});
  const VMValue v = *--sp;
  set_global(sym.as_name(), v);
  name_effect(v, sym.as_name());
  NEXT();
}
op_Add:
  BINARY(VMValue::store_int(x_, WRAP(+)), VMValue::store_float(x_, a_ + b_));
op_Sub:
  BINARY(VMValue::store_int(x_, WRAP(-)), VMValue::store_float(x_, a_ - b_));
op_Mul:
  BINARY(VMValue::store_int(x_, WRAP(*)), VMValue::store_float(x_, a_ * b_));
op_Lt:
  BINARY(VMValue::store_bool(x_, a_ < b_), VMValue::store_bool(x_, a_ < b_));
op_Le:
  BINARY(VMValue::store_bool(x_, a_ <= b_), VMValue::store_bool(x_, a_ <= b_));
op_Gt:
  BINARY(VMValue::store_bool(x_, a_ > b_), VMValue::store_bool(x_, a_ > b_));
op_Ge:
  BINARY(VMValue::store_bool(x_, a_ >= b_), VMValue::store_bool(x_, a_ >= b_));
op_Eq:
  BINARY(VMValue::store_bool(x_, a_ == b_), VMValue::store_bool(x_, a_ == b_));
op_Ne:
  BINARY(VMValue::store_bool(x_, a_ != b_), VMValue::store_bool(x_, a_ != b_));
op_Div:
op_Rem:
  SLOW(binary_slow(OP()));
  NEXT();
op_Neg:
  if (sp[-1].is(VMTag::Int)) {
    VMValue::store_int(sp - 1, static_cast<int64_t>(0 - static_cast<uint64_t>(sp[-1].as_int())));
  } else {
    auto r = unary_neg(sp[-1]);
    if (!r) FAIL(std::move(r.error()));
    sp[-1] = *r;
  }
  NEXT();
op_Not:
  VMValue::store_bool(sp - 1, !sp[-1].truthy());
  NEXT();
op_Jump: {
  const auto offset = static_cast<int16_t>(U16());
  ip += offset;
  // A loop that allocates only through natives or literals must still collect.
  if (offset < 0) CHECK_POINT();
  NEXT();
}
op_JumpIfFalse:
  if (!(*--sp).truthy()) ip += static_cast<int16_t>(U16());
  NEXT();
op_JumpIfTrue:
  if ((*--sp).truthy()) ip += static_cast<int16_t>(U16());
  NEXT();
op_MakeList:
op_MakeVector:
op_MakeMap:
op_MakeSet:
  SAVE();
  make_collection(OP(), U16());
  LOAD();
  NEXT();
op_MakeClosure:
  SLOW(make_closure(U16(), C()));
  NEXT();
op_MakeMultiClosure:
  SLOW(make_multi_closure(consts[U16()], C()));
  NEXT();
op_CallNative:
  SAVE();
  if (auto r_ = call_native_from_stack(U16(), C()); !r_) return fail(std::move(r_.error()));
  SETTLE();
  NEXT();
op_Call: {
  // The common call: a closure with one plain clause. Its arguments become its first locals
  // where they are; nothing is allocated but the frame record.
  const VMValue callee = sp[-1];
  Closure* target = callee.is(VMTag::HeapRef) ? closure_object(callee.as_key()) : nullptr;
  const ClauseInfo* clause = target ? direct_clause(*target) : nullptr;
  if (clause && clause->arity == A()) {
    --sp;
    ENTER_DIRECT(clause->proto_idx, callee.as_key(), target, A());
  }
  goto call_any;
}
op_TailCall:
call_any: {
  const VMValue callee = *--sp;
  SAVE();
  LV_TRY(call_value(callee, A(), OP() == OpCode::TailCall));
  SETTLE();  // a tail call, or a native finishing at once, may end the run
  NEXT();
}
op_Return:
  returned = sp[-1];
  if (frames_.back().roles != 0) [[unlikely]] {
    SAVE();
    if (auto r_ = return_with_roles(returned); !r_) return fail(std::move(r_.error()));
    SETTLE();
    NEXT();
  }
return_plain: {
  const uint32_t frame_fp = frames_.back().fp;
  frames_.pop_back();
  if (frames_.size() == depth) {
    stack_.set_size(frame_fp);
    return returned;
  }
  // The result takes the callee's place: the caller pushed it there, so the slot is reserved.
  sp = base + frame_fp;
  *sp++ = returned;
  const CallFrame& caller = frames_.back();
  code = caller.code;
  consts = caller.constants;
  ip = code + caller.ip;
  locals = base + caller.fp;
  closure = caller.closure_obj;
  NEXT();
}
op_MakeVariant:
  SLOW(make_variant(U16(), C()));
  NEXT();
op_ConjLocal:
op_AssocLocal:
  SLOW(owned_update(word));
  NEXT();
op_PopHandler:
  // A resumed region ends at its PopHandler (see effect_instruction); elsewhere it only pops.
  if (!(frames_.back().roles & frame_role::kBody)) [[likely]] {
    pop_handler();
    NEXT();
  }
op_PushHandler:
op_Perform:
op_PerformOp:
op_Resume:
  SAVE();
  if (auto r_ = effect_instruction(word); !r_) return fail(std::move(r_.error()));
  SETTLE();
  NEXT();

// ---- fused runs (vm/fusion.cpp): the fast path runs the whole run and goes on after it (or at
// its jump target); any other case runs the lead instruction alone and goes on with the next
// word, the rest of the run unfused. `ip` points at the run's second word.
op_BranchLtLocalConst:
  FUSED_BRANCH(consts[WORD_U16(ip[0])], <);
op_BranchLeLocalConst:
  FUSED_BRANCH(consts[WORD_U16(ip[0])], <=);
op_BranchGtLocalConst:
  FUSED_BRANCH(consts[WORD_U16(ip[0])], >);
op_BranchGeLocalConst:
  FUSED_BRANCH(consts[WORD_U16(ip[0])], >=);
op_BranchEqLocalConst:
  FUSED_BRANCH(consts[WORD_U16(ip[0])], ==);
op_BranchLtLocals:
  FUSED_BRANCH(locals[WORD_A(ip[0])], <);
op_BranchLeLocals:
  FUSED_BRANCH(locals[WORD_A(ip[0])], <=);
op_BranchGtLocals:
  FUSED_BRANCH(locals[WORD_A(ip[0])], >);
op_BranchGeLocals:
  FUSED_BRANCH(locals[WORD_A(ip[0])], >=);
op_BranchEqLocals:
  FUSED_BRANCH(locals[WORD_A(ip[0])], ==);
op_AddLocalConst:
  FUSED_ARITHMETIC(consts[WORD_U16(ip[0])], +);
op_SubLocalConst:
  FUSED_ARITHMETIC(consts[WORD_U16(ip[0])], -);
op_AddLocals:
  FUSED_ARITHMETIC(locals[WORD_A(ip[0])], +);
op_SubLocals:
  FUSED_ARITHMETIC(locals[WORD_A(ip[0])], -);
op_CallGlobal: {
  // A global holding a closure without captures and with one plain clause is entered as Call
  // would; anything else (unbound, another kind of callee) is left to GetGlobalSlot and Call.
  const uint16_t index = U16();
  const uint8_t argc = WORD_A(ip[0]);
  if (index < globals_.size() && globals_[index].direct && globals_[index].direct_arity == argc) {
    const GlobalSlot& slot = globals_[index];
    ++ip;
    ENTER_DIRECT(slot.direct_proto, slot.value.as_key(), nullptr, argc);
  }
  goto op_GetGlobalSlot;
}
op_ReturnLocal:
  returned = locals[A()];
  if (frames_.back().roles == 0) [[likely]] goto return_plain;
  *sp++ = returned;
  NEXT();
op_SetLocalJump: {
  // Nothing here can fail: the fast path is the only path.
  locals[A()] = *--sp;
  const auto offset = static_cast<int16_t>(WORD_U16(ip[0]));
  ip += 1 + offset;
  if (offset < 0) CHECK_POINT();
  NEXT();
}
op_SetTwoLocalsJump: {
  locals[A()] = sp[-1];
  locals[WORD_A(ip[0])] = sp[-2];
  sp -= 2;
  const auto offset = static_cast<int16_t>(WORD_U16(ip[1]));
  ip += 2 + offset;
  if (offset < 0) CHECK_POINT();
  NEXT();
}

#undef LOAD
#undef SAVE
#undef FAIL
#undef SLOW
#undef NEXT
#undef SETTLE
#undef OP
#undef A
#undef U16
#undef C
#undef BINARY
#undef WRAP
#undef ENTER_DIRECT
#undef CHECK_POINT
#undef CALL_CHECK_POINT
#undef WORD_A
#undef WORD_U16
#undef FUSED_BRANCH
#undef FUSED_ARITHMETIC
}

// Builds a collection from the topmost values. The operands stay on the stack (rooted) until the
// collection object exists, since canonicalising keys and allocating may collect.
void VM::make_collection(OpCode op, uint16_t count) {
  const size_t n = op == OpCode::MakeMap ? size_t(count) * 2 : count;
  const size_t base = stack_.size() - n;
  VMValue made;
  if (op == OpCode::MakeMap) {
    for (size_t i = base; i < stack_.size(); i += 2) stack_[i] = canonicalize_key(stack_[i]);
    auto map = VMMap().transient();
    for (size_t i = base; i < stack_.size(); i += 2) map.assoc(stack_[i], stack_[i + 1]);
    made = alloc(HeapObject(std::move(map).persistent()));
  } else if (op == OpCode::MakeSet) {
    for (size_t i = base; i < stack_.size(); ++i) stack_[i] = canonicalize_key(stack_[i]);
    auto set = VMSet().transient();
    for (size_t i = base; i < stack_.size(); ++i) set.insert(stack_[i]);
    made = alloc(HeapObject(std::move(set).persistent()));
  } else {
    const SeqKind kind = op == OpCode::MakeList ? SeqKind::List : SeqKind::Vector;
    made = alloc(HeapObject(SeqData::from_range(kind, stack_.top(n))));
  }
  stack_.set_size(base);
  stack_.push(made);
}

// The fields stay on the stack (rooted) until the instance holds them, since allocating may
// collect. A variant without fields answers its one shared instance.
Result<void, VMError> VM::make_variant(TypeId type, uint8_t position) {
  const VariantDef* variant = type_registry_.find(variant_tag(type, position)).variant;
  if (variant == nullptr) return fail(VMError(VMError::TypeError{"unknown variant type"}));
  if (variant->singleton_key) {
    stack_.push(VMValue::heap_ref(*variant->singleton_key));
    return {};
  }
  const size_t count = variant->field_names.size();
  const auto fields = stack_.top(count);
  VariantInstance instance{variant_tag(type, position), {fields.begin(), fields.end()}};
  const VMValue made = alloc(HeapObject(std::move(instance)));
  stack_.set_size(stack_.size() - count);
  stack_.push(made);
  return {};
}

}  // namespace lv
