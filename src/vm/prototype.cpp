// Prototype queries and the two rewrites applied while installing compiled code: span lookup,
// shifting closure-creation operands, remapping heap-reference constants, and locating the end of
// a handled region.
#include "vm/prototype.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vm/opcode.hpp"

namespace lv {

// Saturates each offset rather than wrapping it, so an offset of 5000000000 becomes 4294967295.
BcSpan BcSpan::from(const Span& s) noexcept {
  auto narrow = [](size_t x) {
    return static_cast<uint32_t>(std::min<size_t>(x, std::numeric_limits<uint32_t>::max()));
  };
  return BcSpan{narrow(s.start), narrow(s.end), narrow(s.line), narrow(s.col), s.source_id};
}

Span BcSpan::to_span() const noexcept { return Span{start, end, line, col, source_id}; }

std::optional<Span> Prototype::span_for_ip(uint32_t ip) const noexcept {
  // The first entry starting after ip; the one before it, if any, covers ip.
  const auto after =
      std::upper_bound(spans.begin(), spans.end(), ip,
                       [](uint32_t target, const auto& entry) { return target < entry.first; });
  // An `ip` before the first entry's start has no covering span.
  if (after == spans.begin()) return std::nullopt;
  return std::prev(after)->second.to_span();
}

// The operand lives in bytes A and B, and byte C is carried over unchanged. `closure_protos` is
// rebuilt in code order, so a prototype created twice appears twice.
Result<void, std::string> Prototype::remap_proto_refs(std::span<const uint32_t> installed) {
  constexpr auto kMakeClosure = static_cast<uint8_t>(OpCode::MakeClosure);
  auto is_make_closure = [](uint32_t word) { return (word & 0xFF) == kMakeClosure; };
  auto operand = [](uint32_t word) { return arg_u16(uint8_t(word >> 8), uint8_t(word >> 16)); };
  // Check every word before changing any, so a refusal leaves the code as it was.
  for (const uint32_t word : code) {
    if (!is_make_closure(word)) continue;
    if (operand(word) >= installed.size())
      return fail(fmt::format("prototype {} is not part of its unit", operand(word)));
    if (installed[operand(word)] > std::numeric_limits<uint16_t>::max())
      return fail(fmt::format("prototype index {} does not fit a 16-bit operand",
                              installed[operand(word)]));
  }
  closure_protos.clear();
  for (uint32_t& word : code) {
    if (!is_make_closure(word)) continue;
    const uint32_t target = installed[operand(word)];
    word = encode_u16(OpCode::MakeClosure, static_cast<uint16_t>(target), uint8_t(word >> 24));
    closure_protos.push_back(target);
  }
  return {};
}

void Prototype::remap_heap_keys(const KeyRemap& map) {
  for (VMValue& constant : constants) {
    if (!constant.is(VMTag::HeapRef)) continue;
    if (const auto it = map.find(constant.as_key()); it != map.end())
      constant = VMValue::heap_ref(it->second);
  }
}

// Counts nested handler pairs. For example, PushHandler at 5 and 7 with PopHandler at 9 and 12
// gives 13 for push_ip 5. The `ip > push_ip` test ends the loop if `push_ip + 1` wraps to 0.
uint32_t Prototype::handled_region_end(uint32_t push_ip) const noexcept {
  constexpr auto kPush = static_cast<uint8_t>(OpCode::PushHandler);
  constexpr auto kPop = static_cast<uint8_t>(OpCode::PopHandler);
  const auto length = static_cast<uint32_t>(code.size());
  uint32_t depth = 1;
  for (uint32_t ip = push_ip + 1; ip > push_ip && ip < length; ++ip) {
    const uint8_t op = code[ip] & 0xFF;
    if (op == kPush) {
      ++depth;
    } else if (op == kPop) {
      if (depth == 1) return ip + 1;
      --depth;
    }
  }
  return length;
}

// `stack_depths[ip]` is the depth before the instruction. For example, depth 5 with 2 pops gives
// 3. MakeVariant, whose pops are unknown, and pops beyond the recorded depth, as at an unreachable
// instruction recorded as 0, both give none.
std::optional<uint32_t> Prototype::depth_without_operands(uint32_t ip) const noexcept {
  if (ip >= code.size() || ip >= stack_depths.size()) return std::nullopt;
  const auto ins = decode(code[ip]);
  if (!ins) return std::nullopt;
  const StackUse use = stack_use(*ins);
  if (use.pops == kFieldCount || static_cast<uint32_t>(use.pops) > stack_depths[ip]) {
    return std::nullopt;
  }
  return stack_depths[ip] - static_cast<uint32_t>(use.pops);
}

// Compares every member in declaration order, including the verifier's tables and
// `closure_protos`.
bool operator==(const Prototype& a, const Prototype& b) = default;

}  // namespace lv
