// Prototype: one compiled function body with its side tables (constants, source spans, upvalue
// descriptors). Immutable once installed in the VM; the two rewriting operations run while it is
// being installed.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "reader/value.hpp"
#include "vm/value.hpp"

namespace lv {

// The bytecode's narrower copy of a reader span.
struct BcSpan {
  uint32_t start = 0, end = 0, line = 0, col = 0;
  std::optional<uint32_t> source_id;
  static BcSpan from(const Span& s) noexcept;  // saturates offsets beyond 32 bits
  Span to_span() const noexcept;
  friend bool operator==(const BcSpan&, const BcSpan&) = default;
};

struct HandlerInfo {
  uint32_t handler_ip = 0;
  uint16_t effect_const = 0;
  friend bool operator==(const HandlerInfo&, const HandlerInfo&) = default;
};

struct UpvalueDesc {
  enum class Kind : uint8_t { Local, Upvalue };
  Kind kind = Kind::Local;
  uint8_t index = 0;
  friend bool operator==(const UpvalueDesc&, const UpvalueDesc&) = default;
};

struct HeapKeyHash {
  size_t operator()(const HeapKey& k) const noexcept { return absl::HashOf(k.index, k.version); }
};
using KeyRemap = absl::flat_hash_map<HeapKey, HeapKey, HeapKeyHash>;

struct Prototype {
  std::optional<InternKey> name;  // none for anonymous functions and top-level code
  uint8_t arity = 0;
  bool is_variadic = false;
  uint16_t locals = 0;  // up to kMaxLocals, one more than a byte holds
  uint8_t upvalues = 0;
  // The most values the code keeps above its locals; computed by `verify` when installed.
  uint32_t max_stack = 0;
  // The number of values above the locals before each instruction (0 where unreachable);
  // computed by `verify`. A failed instruction's operands are found through it.
  std::vector<uint32_t> stack_depths;
  // A handler function whose every path ends by resuming its continuation (the compiler has
  // replaced that call by its argument): the VM runs it at the perform site without capturing.
  bool resumes_last = false;
  std::vector<uint32_t> code;
  std::vector<VMValue> constants;
  std::vector<std::pair<uint32_t, BcSpan>> spans;  // ascending instruction index
  std::vector<HandlerInfo> handlers;
  std::vector<UpvalueDesc> upvalue_desc;
  // The installed prototypes this code creates closures of (MakeClosure operands), filled in
  // when installed: a live prototype keeps them alive.
  std::vector<uint32_t> closure_protos;

  // Checks that the code is safe to run without per-instruction checks — valid opcodes, jump
  // targets, constant, local and upvalue operands in range, no path falling off the end, a
  // consistent stack depth where paths meet, never popping below the locals — and records the
  // maximum depth in `max_stack`. `prototype_count` bounds MakeClosure operands;
  // `variant_fields` gives MakeVariant's pops (without it, code using MakeVariant is refused).
  using VariantFieldCount = std::function<std::optional<uint32_t>(uint16_t type, uint8_t variant)>;
  Result<void, std::string> verify(size_t prototype_count,
                                   const VariantFieldCount& variant_fields = nullptr);
  // The span of the last entry at or before `ip`; none before the first entry.
  std::optional<Span> span_for_ip(uint32_t ip) const noexcept;
  // Rewrites every MakeClosure operand i (an index into its compilation unit) to installed[i]
  // and records the results in `closure_protos`. Fails, changing nothing, when an operand is
  // outside the unit or its installed index does not fit the 16-bit operand.
  Result<void, std::string> remap_proto_refs(std::span<const uint32_t> installed);
  // Rewrites heap-reference constants through `map`; keys absent from it stay.
  void remap_heap_keys(const KeyRemap& map);
  // The abort address of the handled region opened by a PushHandler at `push_ip`: the index
  // after its matching PopHandler, or the code length when there is none.
  uint32_t handled_region_end(uint32_t push_ip) const noexcept;
  // The stack height, above the locals, once the operands of the instruction at `ip` are taken:
  // none when the instruction's pops are not known from the code alone.
  std::optional<uint32_t> depth_without_operands(uint32_t ip) const noexcept;

  friend bool operator==(const Prototype& a, const Prototype& b);
};

}  // namespace lv
