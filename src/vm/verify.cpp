// Bytecode verification at install time. The interpreter trusts what this proves — operands in
// range, no path off the end of the code, the stack never popped below the frame's locals and
// never deeper than `max_stack` — so its loop can run without per-instruction checks.
#include <fmt/format.h>

#include <vector>

#include "vm/fusion.hpp"
#include "vm/opcode.hpp"
#include "vm/prototype.hpp"

namespace lv {
namespace {

// The operand checks that do not depend on the stack.
Result<void, std::string> check_operands(const Prototype& proto, const Instruction& ins,
                                         uint32_t ip, size_t prototype_count) {
  // arg_u16 joins operands a and b into one 16-bit index; the opcodes checked against a single
  // byte use `a` (or `b`, `c`) alone instead.
  const uint32_t u16 = arg_u16(ins.a, ins.b);
  switch (ins.op) {
    case OpCode::Const:
    case OpCode::GetGlobal:
    case OpCode::SetGlobal:
    case OpCode::DefGlobal:
    case OpCode::PushHandler:
    case OpCode::Perform:
    case OpCode::MakeMultiClosure:
      // A valid index is strictly below the pool size: with 3 constants, indices 0 to 2 pass and 3
      // fails.
      if (u16 >= proto.constants.size()) return fail(fmt::format("constant {} out of range", u16));
      return {};
    case OpCode::GetLocal:
    case OpCode::SetLocal:
      // Local slots run from 0 to locals - 1, so a prototype with 4 locals accepts slots 0 to 3.
      if (ins.a >= proto.locals) return fail(fmt::format("local slot {} out of range", ins.a));
      return {};
    case OpCode::GetUpvalue:
    case OpCode::SetUpvalue:
      if (ins.a >= proto.upvalues) return fail(fmt::format("upvalue {} out of range", ins.a));
      return {};
    case OpCode::MakeClosure:
      // Checked against the prototype_count given to verify, which can exceed this unit's own
      // prototype count.
      if (u16 >= prototype_count) return fail(fmt::format("prototype {} out of range", u16));
      return {};
    case OpCode::PerformOp:
      // PerformOp takes two separate one-byte constant indices in a and b, not one 16-bit index,
      // so each is checked on its own.
      if (ins.a >= proto.constants.size() || ins.b >= proto.constants.size())
        return fail(std::string("operation constant out of range"));
      return {};
    case OpCode::ConjLocal:
    case OpCode::AssocLocal:
      // The variable, the object it may own and the token are three different slots: an update
      // that overwrote its own ownership record could not tell its object from another.
      if (ins.a >= proto.locals || ins.b >= proto.locals || ins.c >= proto.locals)
        return fail(fmt::format("local slot out of range at {}", ip));
      // All three slots must differ pairwise: a=1, b=2, c=1 fails even though each slot is in
      // range.
      if (ins.a == ins.b || ins.a == ins.c || ins.b == ins.c)
        return fail(fmt::format("owned update slots overlap at {}", ip));
      return {};
    case OpCode::Pop:
    case OpCode::Dup:
    case OpCode::GetGlobalSlot:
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
    case OpCode::Not:
    case OpCode::Jump:
    case OpCode::JumpIfFalse:
    case OpCode::JumpIfTrue:
    case OpCode::Call:
    case OpCode::TailCall:
    case OpCode::Return:
    case OpCode::MakeList:
    case OpCode::MakeVector:
    case OpCode::MakeMap:
    case OpCode::MakeSet:
    case OpCode::PopHandler:
    case OpCode::Resume:
    case OpCode::CallNative:
    // These carry no table index to check; jump targets are checked by verify when it follows the
    // branch.
    case OpCode::MakeVariant: return {};
    case OpCode::BranchLtLocalConst:
    case OpCode::BranchLeLocalConst:
    case OpCode::BranchGtLocalConst:
    case OpCode::BranchGeLocalConst:
    case OpCode::BranchEqLocalConst:
    case OpCode::BranchLtLocals:
    case OpCode::BranchLeLocals:
    case OpCode::BranchGtLocals:
    case OpCode::BranchGeLocals:
    case OpCode::BranchEqLocals:
    case OpCode::AddLocalConst:
    case OpCode::SubLocalConst:
    case OpCode::AddLocals:
    case OpCode::SubLocals:
    case OpCode::CallGlobal:
    case OpCode::ReturnLocal:
    case OpCode::SetLocalJump:
    case OpCode::SetTwoLocalsJump: {
      // The rest of the run is checked where it is reached, by falling through from here.
      if (!fused_run_intact(proto.code, ip)) return fail(fmt::format("fused run broken at {}", ip));
      return check_operands(proto, Instruction{*fused_lead(ins.op), ins.a, ins.b, ins.c}, ip,
                            prototype_count);
    }
  }
  // Reached only for an opcode that matches no case above.
  return {};
}

}  // namespace

Result<void, std::string> Prototype::verify(size_t prototype_count,
                                            const VariantFieldCount& variant_fields) {
  const size_t length = code.size();
  // Verification starts at ip 0, so code with no instructions is rejected.
  if (length == 0) return fail(std::string("empty code"));
  constexpr int64_t kUnseen = -1;
  // The stack depth on entry to each instruction, counted from the frame's locals; kUnseen marks
  // instructions no path has reached yet.
  std::vector<int64_t> depth_at(length, kUnseen);
  std::vector<uint32_t> worklist{0};
  depth_at[0] = 0;
  int64_t max_depth = 0;
  // Queues a target the first time it is reached and rejects a later path that arrives at a
  // different depth (2 and 3 at the same ip fail); a target at or past `length` rejects falling
  // off the end.
  auto reach = [&](int64_t target, int64_t depth) -> Result<void, std::string> {
    if (target < 0 || static_cast<size_t>(target) >= length)
      return fail(fmt::format("jump to {} outside the code", target));
    int64_t& seen = depth_at[static_cast<size_t>(target)];
    if (seen == kUnseen) {
      seen = depth;
      worklist.push_back(static_cast<uint32_t>(target));
    } else if (seen != depth) {
      return fail(fmt::format("stack depths {} and {} meet at {}", seen, depth, target));
    }
    return {};
  };
  // Each ip is queued only when first seen, so the loop runs at most `length` times.
  while (!worklist.empty()) {
    const uint32_t ip = worklist.back();
    worklist.pop_back();
    const auto ins = decode(code[ip]);
    if (!ins) return fail(fmt::format("invalid opcode {} at {}", code[ip] & 0xFF, ip));
    LV_TRY(check_operands(*this, *ins, ip, prototype_count));
    const StackUse use = stack_use(*ins);
    int64_t pops = use.pops;
    // kFieldCount stands for a pop count set by the variant's field count; without a callback, or
    // for an unknown type, verification fails.
    if (pops == kFieldCount) {
      const std::optional<uint32_t> fields =
          variant_fields ? variant_fields(arg_u16(ins->a, ins->b), ins->c) : std::nullopt;
      if (!fields) return fail(fmt::format("unknown variant type at {}", ip));
      pops = *fields;
    }
    const int64_t depth = depth_at[ip];
    if (depth < pops) return fail(fmt::format("stack underflow at {}", ip));
    // Example: depth 3, 2 pops, 1 push gives after = 2; max_depth keeps 3, the entry depth.
    const int64_t after = depth - pops + use.pushes;
    max_depth = std::max(max_depth, std::max(after, depth));
    // Leave ends the path here; Next only falls through, Jump only branches, and any other flow
    // does both.
    if (use.flow == Flow::Leave) continue;
    if (use.flow != Flow::Jump) LV_TRY(reach(int64_t{ip} + 1, after));
    // Offsets count from the next instruction: at ip 5 an offset of -3 targets ip 3.
    if (use.flow != Flow::Next) LV_TRY(reach(int64_t{ip} + 1 + arg_i16(ins->a, ins->b), after));
  }
  // push_frame reserves max_stack + 1 values, so the interpreter can push without bounds checks.
  max_stack = static_cast<uint32_t>(max_depth);
  // Instructions that no path reaches keep a depth of 0.
  stack_depths.assign(length, 0);
  for (size_t ip = 0; ip < length; ++ip) {
    if (depth_at[ip] != kUnseen) stack_depths[ip] = static_cast<uint32_t>(depth_at[ip]);
  }
  return {};
}

}  // namespace lv
