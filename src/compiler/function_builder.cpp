// FunctionBuilder: emission, the constant pool, jumps, locals and upvalues, and name resolution
// across the stack of functions being compiled.
#include "compiler/function_builder.hpp"

#include <limits>

#include "vm/fusion.hpp"

namespace lv {

namespace {

// patch_jump relies on this to refuse to overwrite any word that is not one of the three jumps,
// all of which carry their offset in the same 16-bit operand.
bool is_jump(OpCode op) noexcept {
  return op == OpCode::Jump || op == OpCode::JumpIfFalse || op == OpCode::JumpIfTrue;
}

CompileError too_many_upvalues() { return CompileError::invalid_syntax("too many upvalues"); }

}  // namespace

// ---- emission -------------------------------------------------------------------------------

uint32_t FunctionBuilder::emit(OpCode op, uint8_t a, uint8_t b, uint8_t c) {
  code_.push_back(encode(op, a, b, c));
  return static_cast<uint32_t>(code_.size() - 1);
}

uint32_t FunctionBuilder::emit_u16(OpCode op, uint16_t operand, uint8_t c) {
  code_.push_back(encode_u16(op, operand, c));
  return static_cast<uint32_t>(code_.size() - 1);
}

// Until the pool outgrows kScannedConstants the index stays empty and the pool is scanned with
// SameConstant; after that every lookup goes through the hash map.
std::optional<uint16_t> FunctionBuilder::find_constant(VMValue value) const {
  if (constant_index_.empty()) {
    // Few constants: a scan is cheaper than building an index for every small function.
    for (size_t i = 0; i < constants_.size(); ++i) {
      if (SameConstant{}(constants_[i], value)) return static_cast<uint16_t>(i);
    }
    return std::nullopt;
  }
  const auto found = constant_index_.find(value);
  return found != constant_index_.end() ? std::optional(found->second) : std::nullopt;
}

Result<uint16_t, CompileError> FunctionBuilder::add_constant(VMValue value) {
  // NaN is never shared (it is not equal to itself); the index could not find it anyway.
  const bool is_nan = value.is(VMTag::Float) && value.as_float() != value.as_float();
  if (!is_nan) {
    if (const auto found = find_constant(value)) return *found;
  }
  // Indices run 0..65535, so the 65537th distinct constant fails with TooManyConstants instead of
  // wrapping to index 0.
  if (constants_.size() >= kMaxConstants) {
    return fail(CompileError(CompileErrorKind::TooManyConstants));
  }
  const auto index = static_cast<uint16_t>(constants_.size());
  constants_.push_back(value);
  // Once the index exists each new constant is entered as it is appended; before that, the append
  // that takes the pool past kScannedConstants (its 17th entry) indexes the whole pool at once,
  // skipping NaNs.
  if (!constant_index_.empty()) {
    if (!is_nan) constant_index_.emplace(value, index);
  } else if (constants_.size() > kScannedConstants) {
    for (size_t i = 0; i < constants_.size(); ++i) {
      const VMValue& c = constants_[i];
      if (!(c.is(VMTag::Float) && c.as_float() != c.as_float())) {
        constant_index_.emplace(c, static_cast<uint16_t>(i));
      }
    }
  }
  return index;
}

void FunctionBuilder::record_span(const std::optional<Span>& span) {
  // The span is keyed by the current code size, so it belongs to the instruction emitted next;
  // callers must record it before emitting.
  if (span) spans_.emplace_back(code_size(), BcSpan::from(*span));
}

uint32_t FunctionBuilder::emit_jump(OpCode op) { return emit_u16(op, 0); }

Result<void, CompileError> FunctionBuilder::patch_jump(uint32_t position) {
  const std::optional<Instruction> jump =
      position < code_.size() ? decode(code_[position]) : std::nullopt;
  if (!jump || !is_jump(jump->op)) compiler_invariant_failed("patching a word that is not a jump");
  // The offset counts from the word after the jump: a jump at 10 patched when the code holds 15
  // words gets 15 - 10 - 1 = 4.
  const int64_t offset = int64_t(code_.size()) - int64_t(position) - 1;
  if (offset > kMaxJumpOffset) return fail(CompileError::invalid_syntax("jump too far"));
  code_[position] = encode_u16(jump->op, static_cast<uint16_t>(offset));
  return {};
}

Result<void, CompileError> FunctionBuilder::emit_jump_back(uint32_t target) {
  // Backward offsets are negative, again from the word after the new Jump: target 3 with 20 words
  // gives 3 - 20 - 1 = -18, stored as the int16 bit pattern in the unsigned operand.
  const int64_t offset = int64_t(target) - int64_t(code_.size()) - 1;
  if (offset < INT16_MIN) return fail(CompileError::invalid_syntax("jump too far"));
  emit_u16(OpCode::Jump, static_cast<uint16_t>(static_cast<int16_t>(offset)));
  return {};
}

// ---- scopes and locals ----------------------------------------------------------------------

Result<uint8_t, CompileError> FunctionBuilder::declare_local(InternKey name,
                                                             std::optional<Span> span) {
  // local_count_ is never lowered when a scope ends, so it counts every local the function ever
  // declared and bounds slots to 0..255.
  if (local_count_ >= kMaxLocals) return fail(CompileError(CompileErrorKind::TooManyLocals));
  const auto slot = static_cast<uint8_t>(local_count_++);
  // With no open scope the slot is still taken, but find_local can never see the name.
  if (!scopes_.empty()) scopes_.back().push_back(Local{std::move(span), name, slot});
  return slot;
}

std::optional<uint8_t> FunctionBuilder::find_local(InternKey name) const noexcept {
  // Innermost scope first, latest declaration first, so a later local of the same name shadows an
  // earlier one.
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    for (auto local = scope->rbegin(); local != scope->rend(); ++local) {
      if (local->name == name) return local->slot;
    }
  }
  return std::nullopt;
}

bool FunctionBuilder::has_local_in_slot(InternKey name, uint8_t slot) const noexcept {
  // Unlike find_local, this also matches a binding that is shadowed, as long as its scope is still
  // open.
  for (const auto& scope : scopes_) {
    for (const Local& local : scope) {
      if (local.name == name && local.slot == slot) return true;
    }
  }
  return false;
}

// ---- upvalues and finishing -----------------------------------------------------------------

Result<uint8_t, CompileError> FunctionBuilder::add_upvalue(UpvalueDesc desc, bool reuse) {
  // With reuse, a variable captured twice gets the same upvalue index; resolve_symbol always asks
  // for reuse.
  if (reuse) {
    for (size_t i = 0; i < upvalues_.size(); ++i) {
      if (upvalues_[i] == desc) return static_cast<uint8_t>(i);
    }
  }
  if (upvalues_.size() >= kMaxUpvalues) return fail(too_many_upvalues());
  upvalues_.push_back(desc);
  return static_cast<uint8_t>(upvalues_.size() - 1);
}

Result<Prototype, CompileError> FunctionBuilder::finish() && {
  // The prototype's counts may be narrower than the operand ranges above: never let one wrap.
  if (local_count_ > std::numeric_limits<decltype(Prototype::locals)>::max()) {
    return fail(CompileError(CompileErrorKind::TooManyLocals));
  }
  if (upvalues_.size() > std::numeric_limits<decltype(Prototype::upvalues)>::max()) {
    return fail(too_many_upvalues());
  }
  Prototype proto;
  proto.name = name_;
  proto.arity = arity_;
  proto.is_variadic = is_variadic_;
  proto.locals = static_cast<decltype(Prototype::locals)>(local_count_);
  proto.upvalues = static_cast<decltype(Prototype::upvalues)>(upvalues_.size());
  // finish consumes the builder: its code, constants, spans and upvalues are moved into the
  // prototype, and fusion runs on the code only after every jump has been patched.
  proto.code = std::move(code_);
  fuse_instructions(proto.code);
  proto.constants = std::move(constants_);
  proto.spans = std::move(spans_);
  proto.upvalue_desc = std::move(upvalues_);
  return proto;
}

// ---- name resolution ------------------------------------------------------------------------

Result<Resolution, CompileError> resolve_symbol(std::span<FunctionBuilder> functions,
                                                InternKey name) {
  using Kind = Resolution::Kind;
  const size_t depth = functions.size();
  if (depth == 0) compiler_invariant_failed("no function context");
  // A local of the innermost function resolves directly, with no upvalue.
  if (auto slot = functions[depth - 1].find_local(name)) return Resolution{Kind::Local, *slot};
  // The nearest enclosing function that binds the name.
  size_t owner = depth - 1;
  std::optional<uint8_t> slot;
  while (owner > 0 && !slot) slot = functions[--owner].find_local(name);
  if (!slot) return Resolution{Kind::Global, 0};
  // The function just inside the owner captures the local; each one further in re-captures the
  // upvalue of the function around it.
  UpvalueDesc desc{UpvalueDesc::Kind::Local, *slot};
  uint8_t index = 0;
  // Example: a local in slot 2 of functions[0], resolved at depth 3: functions[1] captures {Local,
  // 2} at some index i, functions[2] captures {Upvalue, i}, and its index is the result.
  for (size_t level = owner + 1; level < depth; ++level) {
    index = LV_TRY(functions[level].add_upvalue(desc, /*reuse=*/true));
    desc = UpvalueDesc{UpvalueDesc::Kind::Upvalue, index};
  }
  return Resolution{Kind::Upvalue, index};
}

}  // namespace lv
