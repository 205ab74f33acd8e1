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

// The all-Int and all-Float cases of the arithmetic opcodes, written in place into `dst`;
// everything else (mixed kinds, ratios, errors) goes through the numeric tower. Integer
// Add/Sub/Mul wrap.
template <class IntOp, class FloatOp>
inline bool fast_arith(VMValue a, VMValue b, VMValue* dst, IntOp int_op, FloatOp float_op) {
  if (a.is(VMTag::Int) && b.is(VMTag::Int)) {
    VMValue::store_int(dst, static_cast<int64_t>(int_op(static_cast<uint64_t>(a.as_int()),
                                                        static_cast<uint64_t>(b.as_int()))));
    return true;
  }
  if (a.is(VMTag::Float) && b.is(VMTag::Float)) {
    VMValue::store_float(dst, float_op(a.as_float(), b.as_float()));
    return true;
  }
  return false;
}

// The clause a call with `argc` arguments enters directly: the closure's only clause, taking
// plain parameters in place, without a guard.
inline const ClauseInfo* direct_clause(const Closure& closure, uint8_t argc) {
  const std::vector<ClauseInfo>& clauses = *closure.clauses;
  if (clauses.size() != 1) return nullptr;
  const ClauseInfo& clause = clauses[0];
  const bool direct = !clause.is_variadic && clause.arity == argc && !clause.guard_proto_idx &&
                      clause.patterns.empty();
  return direct ? &clause : nullptr;
}

template <class Cmp>
inline bool fast_compare(VMValue a, VMValue b, VMValue* dst, Cmp cmp) {
  if (a.is(VMTag::Int) && b.is(VMTag::Int)) {
    VMValue::store_bool(dst, cmp(a.as_int(), b.as_int()));
    return true;
  }
  if (a.is(VMTag::Float) && b.is(VMTag::Float)) {
    VMValue::store_bool(dst, cmp(a.as_float(), b.as_float()));
    return true;
  }
  return false;
}

}  // namespace

Result<VMValue, VMError> VM::execute_until_depth(size_t depth) {
  const uint32_t* code;
  const VMValue* consts;
  const uint32_t* ip;
  VMValue* base;
  VMValue* locals;
  VMValue* sp;
  Closure* closure;

#define LOAD()                                                                      \
  do {                                                                              \
    const CallFrame& f_ = frames_.back();                                           \
    const Prototype& p_ = prototypes_[f_.proto_idx];                                \
    code = p_.code.data();                                                          \
    consts = p_.constants.data();                                                   \
    ip = code + f_.ip;                                                              \
    base = stack_.data();                                                           \
    locals = base + f_.fp;                                                          \
    sp = base + stack_.size();                                                      \
    closure = f_.closure ? closure_object(*f_.closure) : nullptr;                    \
  } while (0)
#define SAVE()                                                \
  do {                                                        \
    frames_.back().ip = static_cast<uint32_t>(ip - code);     \
    stack_.set_size(static_cast<size_t>(sp - base));          \
  } while (0)
#define FAIL(e)                     \
  do {                              \
    SAVE();                         \
    return fail(VMError(e));        \
  } while (0)

  if (frames_.size() <= depth) return fail(VMError(VMError::StackUnderflow{}));
  LOAD();
  for (;;) {
    const uint32_t word = *ip++;
    const uint8_t a = static_cast<uint8_t>(word >> 8);
    const uint16_t u16 = static_cast<uint16_t>(word >> 8);
    const uint8_t c = static_cast<uint8_t>(word >> 24);
    switch (static_cast<OpCode>(word & 0xFF)) {
      case OpCode::Const: *sp++ = consts[u16]; break;
      case OpCode::Pop: --sp; break;
      case OpCode::Dup:
        *sp = sp[-1];
        ++sp;
        break;
      case OpCode::GetLocal: *sp++ = locals[a]; break;
      case OpCode::SetLocal: locals[a] = *--sp; break;
      case OpCode::GetUpvalue:
        if (!closure) FAIL(VMError::TypeError{"no closure for upvalue access"});
        *sp++ = closure->upvalues[a];
        break;
      case OpCode::SetUpvalue:
        if (!closure) FAIL(VMError::TypeError{"no closure for upvalue access"});
        closure->upvalues[a] = *--sp;
        break;
      case OpCode::GetGlobalSlot: {
        if (u16 >= globals_.size()) FAIL(VMError::UndefinedGlobal{fmt::format("slot {}", u16)});
        const GlobalSlot& slot = globals_[u16];
        if (!slot.bound) FAIL(VMError::UndefinedGlobal{std::string(interner_.resolve(slot.name))});
        *sp++ = slot.value;
        break;
      }
      case OpCode::GetGlobal: {
        const VMValue sym = consts[u16];
        if (!sym.is(VMTag::Symbol)) FAIL(VMError::TypeError{"expected symbol"});
        auto v = get_global(sym.as_name());
        if (!v) FAIL(VMError::UndefinedGlobal{std::string(interner_.resolve(sym.as_name()))});
        *sp++ = *v;
        break;
      }
      case OpCode::SetGlobal:
      case OpCode::DefGlobal: {
        const VMValue sym = consts[u16];
        if (!sym.is(VMTag::Symbol)) FAIL(VMError::TypeError{"expected symbol"});
        const VMValue v = *--sp;
        set_global(sym.as_name(), v);
        name_effect(v, sym.as_name());
        break;
      }
      case OpCode::Add:
      case OpCode::Sub:
      case OpCode::Mul: {
        const VMValue y = sp[-1], x = sp[-2];
        const auto op = static_cast<OpCode>(word & 0xFF);
        const bool fast =
            op == OpCode::Add   ? fast_arith(x, y, sp - 2, std::plus<>(), std::plus<>())
            : op == OpCode::Sub ? fast_arith(x, y, sp - 2, std::minus<>(), std::minus<>())
                                : fast_arith(x, y, sp - 2, std::multiplies<>(), std::multiplies<>());
        if (!fast) {
          auto slow = op == OpCode::Add   ? binary_add(x, y)
                      : op == OpCode::Sub ? binary_sub(x, y)
                                          : binary_mul(x, y);
          if (!slow) FAIL(std::move(slow.error()));
          sp[-2] = *slow;
        }
        --sp;
        break;
      }
      case OpCode::Div:
      case OpCode::Rem: {
        auto r = static_cast<OpCode>(word & 0xFF) == OpCode::Div ? binary_div(sp[-2], sp[-1])
                                                                 : binary_rem(sp[-2], sp[-1]);
        if (!r) FAIL(std::move(r.error()));
        sp[-2] = *r;
        --sp;
        break;
      }
      case OpCode::Neg: {
        if (sp[-1].is(VMTag::Int)) {
          VMValue::store_int(sp - 1, static_cast<int64_t>(0 - static_cast<uint64_t>(sp[-1].as_int())));
        } else {
          auto r = unary_neg(sp[-1]);
          if (!r) FAIL(std::move(r.error()));
          sp[-1] = *r;
        }
        break;
      }
      case OpCode::Eq:
      case OpCode::Ne: {
        const VMValue y = sp[-1], x = sp[-2];
        const bool equal = (x.is(VMTag::Int) && y.is(VMTag::Int)) ? x.as_int() == y.as_int()
                                                                  : heap_.values_equal(x, y);
        VMValue::store_bool(sp - 2, equal == (static_cast<OpCode>(word & 0xFF) == OpCode::Eq));
        --sp;
        break;
      }
      case OpCode::Lt:
      case OpCode::Le:
      case OpCode::Gt:
      case OpCode::Ge: {
        const VMValue y = sp[-1], x = sp[-2];
        const auto op = static_cast<OpCode>(word & 0xFF);
        const bool fast = op == OpCode::Lt   ? fast_compare(x, y, sp - 2, std::less<>())
                          : op == OpCode::Le ? fast_compare(x, y, sp - 2, std::less_equal<>())
                          : op == OpCode::Gt ? fast_compare(x, y, sp - 2, std::greater<>())
                                             : fast_compare(x, y, sp - 2, std::greater_equal<>());
        if (!fast) {
          auto slow = op == OpCode::Lt   ? compare_lt(x, y)
                      : op == OpCode::Le ? compare_le(x, y)
                      : op == OpCode::Gt ? compare_gt(x, y)
                                         : compare_ge(x, y);
          if (!slow) FAIL(std::move(slow.error()));
          VMValue::store_bool(sp - 2, *slow);
        }
        --sp;
        break;
      }
      case OpCode::Not: VMValue::store_bool(sp - 1, !sp[-1].truthy()); break;
      case OpCode::Jump: {
        const int16_t offset = static_cast<int16_t>(u16);
        ip += offset;
        if (offset < 0) {
          // A loop that allocates only through natives or literals must still collect.
          SAVE();
          collection_point();
        }
        break;
      }
      case OpCode::JumpIfFalse:
        if (!(*--sp).truthy()) ip += static_cast<int16_t>(u16);
        break;
      case OpCode::JumpIfTrue:
        if ((*--sp).truthy()) ip += static_cast<int16_t>(u16);
        break;
      case OpCode::MakeList:
      case OpCode::MakeVector:
      case OpCode::MakeMap:
      case OpCode::MakeSet:
        SAVE();
        make_collection(static_cast<OpCode>(word & 0xFF), u16);
        LOAD();
        break;
      case OpCode::MakeClosure: {
        SAVE();
        auto made = make_closure(u16, c);
        if (!made) return fail(std::move(made.error()));
        stack_.push(*made);  // reserved: the captures it replaced were on the stack
        LOAD();
        break;
      }
      case OpCode::MakeMultiClosure: {
        SAVE();
        auto made = make_multi_closure(consts[u16], c);
        if (!made) return fail(std::move(made.error()));
        stack_.push(*made);
        LOAD();
        break;
      }
      case OpCode::CallNative: {
        SAVE();
        const size_t args_base = stack_.size() - c;
        auto result = call_native(u16, stack_.top(c));
        if (!result) return fail(std::move(result.error()));
        stack_.set_size(args_base);
        stack_.push(*result);
        // Natives allocate with collection held off; this is where their garbage gets collected.
        collection_point();
        LOAD();
        break;
      }
      case OpCode::Call: {
        // The common call: a closure with one plain clause. Its arguments become its first
        // locals where they are; nothing is allocated but the frame record.
        const VMValue callee = sp[-1];
        const Closure* target = callee.is(VMTag::HeapRef) ? closure_object(callee.as_key()) : nullptr;
        if (const ClauseInfo* clause = target ? direct_clause(*target, a) : nullptr) {
          --sp;
          SAVE();
          const size_t args_base = stack_.size() - a;
          stack_.resize(std::max<size_t>(stack_.size(), args_base + prototypes_[clause->proto_idx].locals));
          LV_TRY(push_frame(clause->proto_idx, static_cast<uint32_t>(args_base), callee.as_key(), a));
          LOAD();
          break;
        }
        [[fallthrough]];
      }
      case OpCode::TailCall: {
        const VMValue callee = *--sp;
        const bool tail = static_cast<OpCode>(word & 0xFF) == OpCode::TailCall;
        SAVE();
        LV_TRY(call_value(callee, a, tail));
        if (frames_.size() == depth) return stack_.pop();  // a tail call ended the run
        LOAD();
        break;
      }
      case OpCode::Return: {
        const VMValue result = sp[-1];
        const uint32_t frame_fp = frames_.back().fp;
        frames_.pop_back();
        stack_.set_size(frame_fp);
        if (frames_.size() == depth) return result;
        stack_.push(result);
        LOAD();
        break;
      }
      case OpCode::MakeVariant: FAIL(VMError::TypeError{"unknown variant type"});
      case OpCode::PushHandler:
      case OpCode::PopHandler:
      case OpCode::Perform:
      case OpCode::Resume:
      case OpCode::PerformOp: FAIL(not_yet_implemented(static_cast<OpCode>(word & 0xFF)));
    }
  }
#undef LOAD
#undef SAVE
#undef FAIL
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
    SeqData seq{VMVec::from_range(stack_.top(n)),
                op == OpCode::MakeList ? SeqKind::List : SeqKind::Vector};
    made = alloc(HeapObject(std::move(seq)));
  }
  stack_.set_size(base);
  stack_.push(made);
}

}  // namespace lv
