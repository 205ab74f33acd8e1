// Bytecode verification at install time. The interpreter trusts what this proves — operands in
// range, no path off the end of the code, the stack never popped below the frame's locals and
// never deeper than `max_stack` — so its loop can run without per-instruction checks.
#include <fmt/format.h>

#include <vector>

#include "vm/opcode.hpp"
#include "vm/prototype.hpp"

namespace lv {
namespace {

struct Effect {
  uint32_t pops = 0;
  uint32_t pushes = 0;
  bool ends = false;         // Return: no successor
  bool falls_through = true;  // false for Jump
  bool branches = false;      // the jump target is a successor
};

Effect effect_of(const Instruction& ins) {
  const uint32_t u16 = arg_u16(ins.a, ins.b);
  switch (ins.op) {
    case OpCode::Const:
    case OpCode::Dup:
    case OpCode::GetLocal:
    case OpCode::GetUpvalue:
    case OpCode::GetGlobal:
    case OpCode::GetGlobalSlot: return {ins.op == OpCode::Dup ? 1u : 0u, ins.op == OpCode::Dup ? 2u : 1u};
    case OpCode::Pop:
    case OpCode::SetLocal:
    case OpCode::SetUpvalue:
    case OpCode::SetGlobal:
    case OpCode::DefGlobal:
    case OpCode::PushHandler: return {1, 0};
    case OpCode::Add:
    case OpCode::Sub:
    case OpCode::Mul:
    case OpCode::Div:
    case OpCode::Rem:
    case OpCode::Eq:
    case OpCode::Ne:
    case OpCode::Lt:
    case OpCode::Le:
    case OpCode::Gt:
    case OpCode::Ge:
    case OpCode::Resume: return {2, 1};
    case OpCode::Neg:
    case OpCode::Not: return {1, 1};
    case OpCode::PopHandler: return {0, 0};
    case OpCode::Jump: return {0, 0, false, false, true};
    case OpCode::JumpIfFalse:
    case OpCode::JumpIfTrue: return {1, 0, false, true, true};
    case OpCode::Call:
    case OpCode::TailCall: return {uint32_t{ins.a} + 1, 1};
    case OpCode::Return: return {1, 0, true, false, false};
    case OpCode::MakeClosure:
    case OpCode::MakeMultiClosure:
    case OpCode::Perform:
    case OpCode::PerformOp:
    case OpCode::CallNative:
    case OpCode::MakeVariant: return {ins.c, 1};
    case OpCode::MakeList:
    case OpCode::MakeVector:
    case OpCode::MakeSet: return {u16, 1};
    case OpCode::MakeMap: return {2 * u16, 1};
  }
  return {};
}

// The operand checks that do not depend on the stack.
Result<void, std::string> check_operands(const Prototype& proto, const Instruction& ins,
                                         size_t prototype_count) {
  const uint32_t u16 = arg_u16(ins.a, ins.b);
  switch (ins.op) {
    case OpCode::Const:
    case OpCode::GetGlobal:
    case OpCode::SetGlobal:
    case OpCode::DefGlobal:
    case OpCode::PushHandler:
    case OpCode::Perform:
    case OpCode::MakeMultiClosure:
      if (u16 >= proto.constants.size()) return fail(fmt::format("constant {} out of range", u16));
      return {};
    case OpCode::GetLocal:
    case OpCode::SetLocal:
      if (ins.a >= proto.locals) return fail(fmt::format("local slot {} out of range", ins.a));
      return {};
    case OpCode::GetUpvalue:
    case OpCode::SetUpvalue:
      if (ins.a >= proto.upvalues) return fail(fmt::format("upvalue {} out of range", ins.a));
      return {};
    case OpCode::MakeClosure:
      if (u16 >= prototype_count) return fail(fmt::format("prototype {} out of range", u16));
      return {};
    case OpCode::PerformOp:
      if (ins.a >= proto.constants.size() || ins.b >= proto.constants.size())
        return fail(std::string("operation constant out of range"));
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
    case OpCode::MakeVariant: return {};
  }
  return {};
}

}  // namespace

Result<void, std::string> Prototype::verify(size_t prototype_count) {
  const size_t length = code.size();
  if (length == 0) return fail(std::string("empty code"));
  constexpr int64_t kUnseen = -1;
  std::vector<int64_t> depth_at(length, kUnseen);
  std::vector<uint32_t> worklist{0};
  depth_at[0] = 0;
  int64_t max_depth = 0;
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
  while (!worklist.empty()) {
    const uint32_t ip = worklist.back();
    worklist.pop_back();
    const auto ins = decode(code[ip]);
    if (!ins) return fail(fmt::format("invalid opcode {} at {}", code[ip] & 0xFF, ip));
    LV_TRY(check_operands(*this, *ins, prototype_count));
    const Effect effect = effect_of(*ins);
    const int64_t depth = depth_at[ip];
    if (depth < effect.pops) return fail(fmt::format("stack underflow at {}", ip));
    const int64_t after = depth - effect.pops + effect.pushes;
    max_depth = std::max(max_depth, std::max(after, depth));
    if (effect.ends) continue;
    if (effect.falls_through) LV_TRY(reach(int64_t{ip} + 1, after));
    if (effect.branches) LV_TRY(reach(int64_t{ip} + 1 + arg_i16(ins->a, ins->b), after));
  }
  max_stack = static_cast<uint32_t>(max_depth);
  return {};
}

}  // namespace lv
