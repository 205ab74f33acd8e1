// FunctionBuilder: the state of one function while it is being compiled — its code, constant
// pool, span table, upvalue descriptors, lexical scopes and recur targets — and the name
// resolution that looks through every enclosing builder. Every index it hands out fits the operand that will carry
// it; a form that would need more fails with a CompileError instead of wrapping.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "compiler/compile_error.hpp"
#include "reader/value.hpp"
#include "vm/opcode.hpp"
#include "vm/prototype.hpp"
#include "vm/value.hpp"

namespace lv {

// ---- limits: each is the range of the operand that carries the number ----
// GetLocal and SetLocal address a slot with one byte.
inline constexpr size_t kMaxLocals = 256;
// GetUpvalue's index and an upvalue descriptor's slot are single bytes.
inline constexpr size_t kMaxUpvalues = 256;
// A closure is created with its capture count in MakeClosure's one-byte C operand, so it captures
// at most 255 values (a function's 256th upvalue index fits GetUpvalue, but not that count).
inline constexpr size_t kMaxCaptures = 255;
// A function's arity is one byte; an effect operation's declared arity is stored as one too.
inline constexpr size_t kMaxParams = 255;
// Const and its relatives name a constant with a 16-bit operand.
inline constexpr size_t kMaxConstants = 65536;
// Jump offsets are signed 16-bit values.
inline constexpr int32_t kMaxJumpOffset = INT16_MAX;

struct Local {
  std::optional<Span> span;  // the binding's source, for errors that point back at it
  InternKey name = 0;
  uint8_t slot = 0;
};

// Where a name lives, as seen from the function being compiled.
struct Resolution {
  enum class Kind : uint8_t { Local, Upvalue, Global };
  Kind kind = Kind::Global;
  uint8_t index = 0;  // the slot (Local) or upvalue position (Upvalue); unused for Global
};

// The hidden locals of a loop variable updated in place (ConjLocal, AssocLocal): the object the
// loop entry owns and the token its nodes are edited under.
struct OwnedRecord {
  uint8_t owner = 0, token = 0;
};

// A target of `recur`: where its jump lands and the slots its values go to, in order (none for a
// parameter that binds nothing, whose value recur discards).
struct LoopInfo {
  uint32_t start_ip = 0;
  std::vector<std::optional<uint8_t>> slots;
  // Per position, for a loop's variables updated in place; empty for a function's parameters.
  std::vector<std::optional<OwnedRecord>> owned;
  bool patterned = false;  // a clause whose parameters are patterns: not a recur target
};

class FunctionBuilder {
 public:
  FunctionBuilder(std::optional<InternKey> name, uint8_t arity, bool is_variadic)
      : name_(name), arity_(arity), is_variadic_(is_variadic) {}

  // ---- emission ----
  // Each returns the position of the word it appended.
  uint32_t emit(OpCode op, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0);
  uint32_t emit_u16(OpCode op, uint16_t operand, uint8_t c = 0);
  uint32_t emit_const(uint16_t index) { return emit_u16(OpCode::Const, index); }
  // The index of an identical constant already in the pool (identity equality: a NaN never
  // matches, +0.0 and -0.0 share the entry added first, heap references compare keys), else of
  // the newly appended one.
  Result<uint16_t, CompileError> add_constant(VMValue value);
  // Attributes the next emitted instruction to `span`; nothing when there is no span.
  void record_span(const std::optional<Span>& span);
  // Appends `op` with a zero offset, to be fixed by patch_jump.
  uint32_t emit_jump(OpCode op);
  // Points the jump at `position` to the end of the code emitted so far.
  Result<void, CompileError> patch_jump(uint32_t position);
  // Appends a Jump back to `target`.
  Result<void, CompileError> emit_jump_back(uint32_t target);
  // ---- recur targets ----
  void push_loop(LoopInfo loop) { loops_.push_back(std::move(loop)); }
  void pop_loop() { loops_.pop_back(); }
  const LoopInfo* current_loop() const noexcept { return loops_.empty() ? nullptr : &loops_.back(); }
  uint32_t code_size() const noexcept { return static_cast<uint32_t>(code_.size()); }

  // ---- the tail-position flag (read by recur) ----
  bool in_tail_position() const noexcept { return in_tail_position_; }
  // Sets the flag and returns its previous value, for the caller to restore.
  bool set_tail_position(bool tail) noexcept {
    const bool previous = in_tail_position_;
    in_tail_position_ = tail;
    return previous;
  }

  // ---- scopes and locals ----
  // Closing a scope hides its names but keeps their slots: slots are never reused.
  void begin_scope() { scopes_.emplace_back(); }
  void end_scope() { scopes_.pop_back(); }
  // The next slot; recorded in the innermost open scope when there is one.
  Result<uint8_t, CompileError> declare_local(InternKey name, std::optional<Span> span = {});
  // The slot of the innermost visible local of that name.
  std::optional<uint8_t> find_local(InternKey name) const noexcept;
  bool is_local(InternKey name) const noexcept { return find_local(name).has_value(); }
  bool has_local_in_slot(InternKey name, uint8_t slot) const noexcept;
  size_t local_count() const noexcept { return local_count_; }

  // ---- upvalues ----
  // The position of `desc`: an equal existing descriptor's when `reuse`, else a new one.
  Result<uint8_t, CompileError> add_upvalue(UpvalueDesc desc, bool reuse);
  const std::vector<UpvalueDesc>& upvalues() const noexcept { return upvalues_; }

  const std::vector<uint32_t>& code() const noexcept { return code_; }
  const std::vector<VMValue>& constants() const noexcept { return constants_; }

  // The finished prototype; fails when a count does not fit the prototype's fields.
  Result<Prototype, CompileError> finish() &&;

 private:
  std::vector<uint32_t> code_;
  std::vector<VMValue> constants_;
  // constant -> its index, so de-duplication stays linear in the pool size overall. Keyed by the
  // same identity equality; NaNs are never entered (they equal nothing, not even themselves).
  // Constants are shared when they are the same value bit for bit: -0.0 is not 0.0 (1/-0.0 is
  // -inf).
  struct SameConstant {
    bool operator()(const VMValue& a, const VMValue& b) const noexcept {
      if (a.is(VMTag::Float) && b.is(VMTag::Float))
        return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
      return a == b;
    }
  };
  // Built once a function has more than kScannedConstants constants; until then they are scanned.
  static constexpr size_t kScannedConstants = 16;
  std::optional<uint16_t> find_constant(VMValue value) const;
  absl::flat_hash_map<VMValue, uint16_t, VMValueHash, SameConstant> constant_index_;
  std::vector<std::pair<uint32_t, BcSpan>> spans_;
  std::vector<UpvalueDesc> upvalues_;
  std::vector<std::vector<Local>> scopes_;  // innermost last
  std::vector<LoopInfo> loops_;             // innermost last
  std::optional<InternKey> name_;
  uint8_t arity_ = 0;
  bool is_variadic_ = false;
  bool in_tail_position_ = true;
  size_t local_count_ = 0;
};

// Resolves `name` for the innermost builder of `functions` (the stack of functions being
// compiled, outermost first): its own locals, else the nearest enclosing function's local of
// that name, captured as an upvalue threaded through every function in between, else a global.
Result<Resolution, CompileError> resolve_symbol(std::span<FunctionBuilder> functions,
                                                InternKey name);

}  // namespace lv
