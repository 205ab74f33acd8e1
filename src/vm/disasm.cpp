// Disassembly and stack effects of instruction words, from the operand formats and stack effects
// in opcodes.def.
#include "vm/disasm.hpp"

#include <fmt/format.h>

namespace lv {

std::string disassemble_instruction(uint32_t word, uint32_t position) {
  const std::optional<Instruction> ins = decode(word);
  // The low byte is the opcode, so an unknown opcode is reported by that byte alone.
  if (!ins) return fmt::format("<invalid opcode {}>", word & 0xFF);
  const OpcodeInfo& info = kOpcodeInfo[static_cast<size_t>(ins->op)];
  switch (info.format) {
    case OperandFormat::None:
      return std::string(info.name);
    case OperandFormat::A:
      return fmt::format("{} {}", info.name, ins->a);
    case OperandFormat::U16:
      // The a and b bytes together form one 16-bit operand.
      return fmt::format("{} {}", info.name, arg_u16(ins->a, ins->b));
    case OperandFormat::I16: {
      const int16_t offset = arg_i16(ins->a, ins->b);
      // Jump targets count from the instruction after this one: at position 3 an offset of 2
      // prints "-> 0006".
      return fmt::format("{} {} -> {:04}", info.name, offset, int64_t(position) + 1 + offset);
    }
    case OperandFormat::U16_C:
      return fmt::format("{} {} {}", info.name, arg_u16(ins->a, ins->b), ins->c);
    case OperandFormat::A_B_C:
      return fmt::format("{} {} {} {}", info.name, ins->a, ins->b, ins->c);
  }
  // Reached only by a format value outside the cases above, which prints as the bare name.
  return std::string(info.name);
}

std::string disassemble(std::span<const uint32_t> code) {
  std::string out;
  for (size_t i = 0; i < code.size(); ++i) {
    // Each word gets its own index as position, so jump targets print as absolute positions.
    out += fmt::format("{:04} {}\n", i, disassemble_instruction(code[i], static_cast<uint32_t>(i)));
  }
  return out;
}

std::optional<int> stack_effect(const Instruction& ins) noexcept {
  const StackUse use = stack_use(ins);
  // A pop count of kFieldCount means the word does not carry the count, so no height change can be
  // given.
  if (use.flow == Flow::Leave || use.pops == kFieldCount) return std::nullopt;
  // Two pops and one push give -1.
  return use.pushes - use.pops;
}

}  // namespace lv
