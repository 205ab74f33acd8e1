// Fused instructions: common runs of instructions (compare a local and branch, add a constant to
// a local, call a global, return a local) marked so the interpreter runs each run in one dispatch.
// Marking rewrites only the opcode byte of the run's first word; the run's words stay as they
// were, so a jump into the run, a span or a failed fast path all see the unfused code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vm/opcode.hpp"

namespace lv {

// Marks every run of `code` that has a fused form; runs never overlap. Code that is already
// marked is left as it is.
void fuse_instructions(std::span<uint32_t> code);

// For a fused opcode, the instruction it replaced (whose operands the word still carries);
// none for an ordinary opcode.
std::optional<OpCode> fused_lead(OpCode op) noexcept;

// Whether the fused word at `ip` is followed by the rest of its run (the verifier's check: the
// fast path skips those words, trusting what they are).
bool fused_run_intact(std::span<const uint32_t> code, size_t ip) noexcept;

}  // namespace lv
