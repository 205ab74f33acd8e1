// ConjLocal and AssocLocal: a loop variable updated by conj or assoc, in place when nothing else
// can see its collection. The compiler emits them only for a variable whose collection never
// leaves it while the loop goes on (compiler/reuse.cpp). The VM edits only an object it made
// itself in this loop entry: two hidden locals, reset to nil at every entry, record that object's
// key and the owner token its nodes are edited under. Anything else (the first update, a value
// of another kind, a bad argument, a redefined native) is the native's ordinary call, whose new
// collection is then copied into an object of the instruction's own.
#include "vm/vm.hpp"

namespace lv {
namespace {

// The kinds an update by `op` makes in place, and so the kinds worth owning.
bool updated_in_place(OpCode op, const HeapObject& obj) {
  if (op == OpCode::ConjLocal) {
    return std::holds_alternative<SeqData>(obj) || std::holds_alternative<VMSet>(obj);
  }
  if (const auto* seq = std::get_if<SeqData>(&obj)) return !seq->is_list();
  return std::holds_alternative<VMMap>(obj);
}

// A handle on the same nodes in a new object, for kinds updated_in_place accepts.
HeapObject same_contents(const HeapObject& obj) {
  if (const auto* seq = std::get_if<SeqData>(&obj)) return HeapObject(*seq);
  if (const auto* set = std::get_if<VMSet>(&obj)) return HeapObject(*set);
  return HeapObject(std::get<VMMap>(obj));
}

}  // namespace

Result<void, VMError> VM::owned_update(uint32_t word) {
  const auto op = static_cast<OpCode>(word & 0xFF);
  const size_t fp = frames_.back().fp;
  const size_t target = fp + static_cast<uint8_t>(word >> 8);
  const size_t owner = fp + static_cast<uint8_t>(word >> 16);
  const size_t token = fp + static_cast<uint8_t>(word >> 24);
  const size_t argc = op == OpCode::ConjLocal ? 1 : 2;
  const std::optional<OwnedUpdateNative>& native =
      op == OpCode::ConjLocal ? owned_conj_ : owned_assoc_;
  if (!native) return fail(VMError(VMError::NotCallable{}));
  // The name must still mean the native: a program that rebinds it gets the ordinary call.
  const GlobalSlot& slot = globals_[native->global_slot];
  const bool bound = slot.bound && slot.value.is(VMTag::NativeFn) &&
                     slot.value.as_native() == native->native;
  if (bound && update_in_place(op, target, owner, token)) return {};

  // ---- slow path: the ordinary call ----
  VMValue args[3] = {stack_[target]};
  const auto operands = stack_.top(argc);
  std::copy(operands.begin(), operands.end(), args + 1);
  auto result = call_native(native->native, std::span<const VMValue>(args, argc + 1));
  if (!result) return fail(std::move(result.error()));
  stack_.set_size(stack_.size() - argc);
  stack_.push(*result);
  const HeapObject* made = bound && result->is(VMTag::HeapRef) ? heap_.get(result->as_key()) : nullptr;
  if (!made || !updated_in_place(op, *made)) {
    collection_point();
    return {};
  }
  // The native may have answered an object that exists elsewhere (an unchanged collection, an
  // interned one): the object owned from now on is a new one, which only this loop entry sees.
  const VMValue own = alloc(same_contents(*made));  // may collect: the result is on the stack
  stack_.back() = own;
  stack_[owner] = own;
  stack_[token] = VMValue::integer(static_cast<int64_t>(draw_owner_token()));
  return {};
}

bool VM::update_in_place(OpCode op, size_t target, size_t owner, size_t token) {
  const VMValue held = stack_[target];
  if (!held.is(VMTag::HeapRef) || !stack_[owner].is(VMTag::HeapRef) ||
      held.as_key() != stack_[owner].as_key() || !stack_[token].is(VMTag::Int)) {
    return false;
  }
  const auto editor = static_cast<OwnerToken>(stack_[token].as_int());
  // An interned object has readers the loop cannot know of; an owned one is never interned.
  const GcCell* cell = heap_.cell(held.as_key());
  if (!cell || cell->content_hash) return false;
  const ObjectKind kind = kind_of(cell->obj);
  const size_t top = stack_.size();
  if (op == OpCode::ConjLocal) {
    if (kind == ObjectKind::Seq) {
      std::get<SeqData>(*heap_.get_mut(held.as_key())).conj_in_place(stack_[top - 1], editor);
    } else if (kind == ObjectKind::Set) {
      const VMValue member = canonicalize_key(stack_[top - 1]);  // may collect: all is rooted
      std::get<VMSet>(*heap_.get_mut(held.as_key())).insert_in_place(member, editor);
    } else {
      return false;
    }
    stack_[top - 1] = held;
    return true;
  }
  const VMValue key = stack_[top - 2], value = stack_[top - 1];
  if (kind == ObjectKind::Map) {
    const VMValue canonical = canonicalize_key(key);  // may collect: all is rooted
    std::get<VMMap>(*heap_.get_mut(held.as_key())).assoc_in_place(canonical, value, editor);
  } else if (kind == ObjectKind::Seq) {
    // Only what cannot fail: an index of an existing element of a vector.
    auto& seq = std::get<SeqData>(*heap_.get_mut(held.as_key()));
    if (seq.is_list() || !key.is(VMTag::Int) || key.as_int() < 0 ||
        static_cast<uint64_t>(key.as_int()) >= seq.size()) {
      return false;
    }
    seq.assoc_in_place(static_cast<size_t>(key.as_int()), value, editor);
  } else {
    return false;
  }
  stack_.set_size(top - 2);
  stack_.push(held);
  return true;
}

}  // namespace lv
