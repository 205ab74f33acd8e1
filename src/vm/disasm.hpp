// Disassembler: one text line per instruction ("0003 Const 2"), driven by the opcode table, so a
// new opcode is listed without touching this file. Used by golden tests and when debugging.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vm/opcode.hpp"
#include "vm/prototype.hpp"

namespace lv {

// The instruction at `position` without the position: "Const 2", "CallNative 18 2",
// "JumpIfFalse 2 -> 0005" (the target after the offset), "<invalid opcode 43>".
std::string disassemble_instruction(uint32_t word, uint32_t position);
// Every instruction as "PPPP text", one per line, each line ending in "\n".
std::string disassemble(std::span<const uint32_t> code);
inline std::string disassemble(const Prototype& proto) { return disassemble(proto.code); }

// The net change in stack height when the instruction runs; none for Return (which leaves the
// frame) and MakeVariant (whose field count is not in the word).
std::optional<int> stack_effect(const Instruction& ins) noexcept;

}  // namespace lv
