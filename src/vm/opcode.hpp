// Instruction words: one 32-bit word per instruction, opcode in bits 0-7 and operand bytes A, B,
// C above it. Jump offsets are relative to the instruction after the jump.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lv {

enum class OpCode : uint8_t {
#define LV_OPCODE(name, format, pops, pushes, flow, doc) name,
#include "vm/opcodes.def"
#undef LV_OPCODE
};

inline constexpr uint8_t kOpcodeCount = 0
#define LV_OPCODE(name, format, pops, pushes, flow, doc) +1
#include "vm/opcodes.def"
#undef LV_OPCODE
    ;
static_assert(kOpcodeCount == 63);

enum class OperandFormat : uint8_t { None, A, U16, I16, U16_C, A_B_C };

struct OpcodeInfo {
  std::string_view name;
  OperandFormat format;
};

inline constexpr std::array<OpcodeInfo, kOpcodeCount> kOpcodeInfo = {{
#define LV_OPCODE(name, format, pops, pushes, flow, doc) {#name, OperandFormat::format},
#include "vm/opcodes.def"
#undef LV_OPCODE
}};

struct Instruction {
  OpCode op;
  uint8_t a, b, c;
};

constexpr uint32_t encode(OpCode op, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0) noexcept {
  return uint32_t(op) | uint32_t(a) << 8 | uint32_t(b) << 16 | uint32_t(c) << 24;
}
// The 16-bit operand occupies bytes A and B.
constexpr uint32_t encode_u16(OpCode op, uint16_t v, uint8_t c = 0) noexcept {
  return encode(op, uint8_t(v & 0xFF), uint8_t(v >> 8), c);
}
// Splits a word; none when the opcode byte is not an opcode (the byte is then `word & 0xFF`).
constexpr std::optional<Instruction> decode(uint32_t word) noexcept {
  const uint8_t op = word & 0xFF;
  if (op >= kOpcodeCount) return std::nullopt;
  return Instruction{OpCode(op), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
}
constexpr uint16_t arg_u16(uint8_t a, uint8_t b) noexcept { return uint16_t(a | b << 8); }
constexpr int16_t arg_i16(uint8_t a, uint8_t b) noexcept { return int16_t(arg_u16(a, b)); }

// Where control goes after an instruction: the next one, the I16 jump target only, both, or out
// of the frame.
enum class Flow : uint8_t { Next, Jump, Branch, Leave };
// The pops of MakeVariant: its variant's field count, which only the type registry knows.
inline constexpr int kFieldCount = -1;
struct StackUse {
  int pops;  // kFieldCount: see above
  int pushes;
  Flow flow;
};
// How `ins` uses the stack, from the opcode table.
constexpr StackUse stack_use(const Instruction& ins) noexcept {
  [[maybe_unused]] const int a = ins.a, c = ins.c, n = arg_u16(ins.a, ins.b);
  switch (ins.op) {
#define LV_OPCODE(name, format, pops, pushes, flow, doc) \
  case OpCode::name:                                    \
    return {pops, pushes, Flow::flow};
#include "vm/opcodes.def"
#undef LV_OPCODE
  }
  return {0, 0, Flow::Next};
}

}  // namespace lv
