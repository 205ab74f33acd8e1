// The fused runs: each fused opcode with the run it stands for. The interpreter's fast path for a
// fused word reads the later words' operands (a constant index, a second local, a jump offset)
// from the run itself.
#include "vm/fusion.hpp"

#include <array>

namespace lv {
namespace {

struct FusedRun {
  OpCode fused;
  uint8_t length;
  std::array<OpCode, 4> run;  // run[0] is the lead
  // The run ends in a forward Jump whose target is a Return (a forward jump is no collection
  // point, so returning at once skips nothing).
  bool jumps_to_return = false;
};

using enum OpCode;
constexpr FusedRun kRuns[] = {
    {BranchLtLocalConst, 4, {GetLocal, Const, Lt, JumpIfFalse}},
    {BranchLeLocalConst, 4, {GetLocal, Const, Le, JumpIfFalse}},
    {BranchGtLocalConst, 4, {GetLocal, Const, Gt, JumpIfFalse}},
    {BranchGeLocalConst, 4, {GetLocal, Const, Ge, JumpIfFalse}},
    {BranchEqLocalConst, 4, {GetLocal, Const, Eq, JumpIfFalse}},
    {BranchLtLocals, 4, {GetLocal, GetLocal, Lt, JumpIfFalse}},
    {BranchLeLocals, 4, {GetLocal, GetLocal, Le, JumpIfFalse}},
    {BranchGtLocals, 4, {GetLocal, GetLocal, Gt, JumpIfFalse}},
    {BranchGeLocals, 4, {GetLocal, GetLocal, Ge, JumpIfFalse}},
    {BranchEqLocals, 4, {GetLocal, GetLocal, Eq, JumpIfFalse}},
    {AddLocalConst, 3, {GetLocal, Const, Add}},
    {SubLocalConst, 3, {GetLocal, Const, Sub}},
    {AddLocals, 3, {GetLocal, GetLocal, Add}},
    {SubLocals, 3, {GetLocal, GetLocal, Sub}},
    {CallGlobal, 2, {GetGlobalSlot, Call}},
    {ReturnLocal, 2, {GetLocal, Return}},
    {ReturnLocal, 2, {GetLocal, Jump}, /*jumps_to_return=*/true},
    {SetTwoLocalsJump, 3, {SetLocal, SetLocal, Jump}},
    {SetLocalJump, 2, {SetLocal, Jump}},
};

// Every fused opcode has a run, and its table row (operand format, stack effect) is its lead's.
constexpr bool rows_agree() {
  for (size_t op = size_t(BranchLtLocalConst); op < kOpcodeCount; ++op) {
    bool has_run = false;
    for (const FusedRun& r : kRuns) has_run = has_run || r.fused == OpCode(op);
    if (!has_run) return false;
  }
  for (const FusedRun& r : kRuns) {
    const Instruction fused{r.fused, 1, 1, 1}, lead{r.run[0], 1, 1, 1};
    const StackUse f = stack_use(fused), l = stack_use(lead);
    if (kOpcodeInfo[size_t(r.fused)].format != kOpcodeInfo[size_t(r.run[0])].format ||
        f.pops != l.pops || f.pushes != l.pushes || f.flow != l.flow || f.flow != Flow::Next) {
      return false;
    }
  }
  return true;
}
static_assert(rows_agree());

// Whether the words after the one at `ip` are the rest of `r`.
bool matches(std::span<const uint32_t> code, size_t ip, const FusedRun& r) noexcept {
  if (code.size() - ip < r.length) return false;
  for (size_t i = 1; i < r.length; ++i) {
    if ((code[ip + i] & 0xFF) != uint32_t(r.run[i])) return false;
  }
  if (!r.jumps_to_return) return true;
  const size_t jump = ip + r.length - 1;
  const int16_t offset = arg_i16(uint8_t(code[jump] >> 8), uint8_t(code[jump] >> 16));
  return offset >= 0 && jump + 1 + offset < code.size() &&
         (code[jump + 1 + offset] & 0xFF) == uint32_t(OpCode::Return);
}

}  // namespace

void fuse_instructions(std::span<uint32_t> code) {
  for (size_t ip = 0; ip < code.size(); ++ip) {
    for (const FusedRun& r : kRuns) {
      const uint32_t op = code[ip] & 0xFF;
      if ((op != uint32_t(r.run[0]) && op != uint32_t(r.fused)) || !matches(code, ip, r)) continue;
      // A run marked before is stepped over whole, so none of its words starts another.
      code[ip] = (code[ip] & ~uint32_t{0xFF}) | uint32_t(r.fused);
      ip += r.length - 1;
      break;
    }
  }
}

std::optional<OpCode> fused_lead(OpCode op) noexcept {
  for (const FusedRun& r : kRuns) {
    if (r.fused == op) return r.run[0];
  }
  return std::nullopt;
}

bool fused_run_intact(std::span<const uint32_t> code, size_t ip) noexcept {
  if (ip >= code.size()) return false;
  for (const FusedRun& r : kRuns) {
    if ((code[ip] & 0xFF) == uint32_t(r.fused) && matches(code, ip, r)) return true;
  }
  return false;
}

}  // namespace lv
