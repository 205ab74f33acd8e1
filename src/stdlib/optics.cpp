/*
 * Turns plain values into optic descriptions and builds optic objects for the language's optic
 * constructors. get_optic is the entry point. A non-vector goes through single_optic, which boxes
 * keys, reads indices or copies an existing optic's kind. A vector is walked with an explicit
 * stack and becomes a Compose whose parts are each allocated as their own optic object and held by
 * heap key. The constructors check their arguments, fill one OpticKind and allocate it with
 * make_optic, boxing payloads that are not heap objects so the kind can store heap keys.
 */
#include "stdlib/optics.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stdlib/args.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

using Tag = OpticKind::Tag;

// Only the tag is set; every other field keeps OpticKind's default, and each caller fills the
// fields its tag uses.
OpticKind kind_of_tag(Tag tag) {
  OpticKind kind;
  kind.tag = tag;
  return kind;
}

// Wraps any value, immediate or heap, in a fresh KeyBox and returns that box's key, so a key or
// predicate payload can be kept as a HeapKey.
HeapKey new_key_box(VM& vm, VMValue value) {
  return vm.alloc(HeapObject(KeyBox{value})).as_key();
}

// Lists are sequences too but are excluded, so a list reaches single_optic and fails with
// "expected an optic".
bool is_vector(const Heap& heap, VMValue v) {
  const auto* seq = heap.get_as<SeqData>(v);
  return seq && !seq->is_list();
}

// get_optic of anything but a vector.
Result<OpticKind, VMError> single_optic(VM& vm, VMValue value) {
  const Heap& heap = vm.heap();
  // A string is recognised by the heap holding a std::string for the value. The box keeps the
  // value itself, so a Key optic retains whether it was a keyword, symbol or string.
  if (value.is(VMTag::Keyword) || value.is(VMTag::Symbol) || heap.get_as<std::string>(value)) {
    OpticKind kind = kind_of_tag(Tag::Key);
    kind.key = new_key_box(vm, value);
    return kind;
  }
  if (value.is(VMTag::Int)) {
    OpticKind kind = kind_of_tag(Tag::Index);
    kind.index = value.as_int();
    return kind;
  }
  // Returns a copy of the existing kind, not the object itself.
  if (const OpticKind* optic = optic_object(heap, value)) return *optic;
  return type_error("expected an optic");
}

HeapKey new_optic_key(VM& vm, OpticKind kind) { return make_optic(vm, std::move(kind)).as_key(); }

// The composition of `optics`, each converted and allocated in turn; the first failure stops it.
Result<VMValue, VMError> compose(VM& vm, auto&& optics) {
  OpticKind composed = kind_of_tag(Tag::Compose);
  for (const VMValue& optic : optics) {
    // Each element goes through get_optic, so a vector argument becomes a nested composition.
    // Because native_compose_reversed passes a reversed view, (<* a b) stores b's part before a's.
    composed.parts.push_back(new_optic_key(vm, LV_TRY(get_optic(vm, optic))));
  }
  return make_optic(vm, std::move(composed));
}

// A predicate payload that is not a heap object travels in a key box.
HeapKey predicate_payload(VM& vm, VMValue predicate) {
  // A heap reference, such as a closure, is stored under its own key; a keyword or native function
  // is boxed.
  return predicate.is(VMTag::HeapRef) ? predicate.as_key() : new_key_box(vm, predicate);
}

}  // namespace

const OpticKind* optic_object(const Heap& heap, VMValue value) {
  const auto* boxed = heap.get_as<std::unique_ptr<OpticKind>>(value);
  return boxed ? boxed->get() : nullptr;
}

VMValue make_optic(VM& vm, OpticKind kind) {
  return vm.alloc(HeapObject(std::make_unique<OpticKind>(std::move(kind))));
}

// Vectors nested a hundred thousand deep convert without recursion: each open vector waits on
// an explicit stack with the parts converted so far, and is allocated when its last part is.
Result<OpticKind, VMError> get_optic(VM& vm, VMValue value) {
  if (!is_vector(vm.heap(), value)) return single_optic(vm, value);
  struct Open {
    VMValue vector;
    size_t next = 0;
    std::vector<HeapKey> parts;
  };
  std::vector<Open> open;
  open.push_back(Open{value, 0, {}});
  // open.back() is always the innermost unfinished vector, and next is the index of its next
  // unconverted element. For [:a [:b :c]], the inner vector is pushed on reaching it and :b and :c
  // fill its parts. It is then popped as a Compose whose key follows :a's in the outer parts.
  for (;;) {
    // Looked up again on each round because the top of the stack changes after every push or pop.
    const SeqData& items = *vm.heap().get_as<SeqData>(open.back().vector);
    if (open.back().next < items.size()) {
      const VMValue item = items[open.back().next++];
      if (is_vector(vm.heap(), item)) {
        open.push_back(Open{item, 0, {}});
      } else {
        // A bad element returns its error at once, abandoning every open vector.
        OpticKind part = LV_TRY(single_optic(vm, item));
        open.back().parts.push_back(new_optic_key(vm, std::move(part)));
      }
      continue;
    }
    OpticKind composed = kind_of_tag(Tag::Compose);
    composed.parts = std::move(open.back().parts);
    open.pop_back();
    // The outermost composition is returned as a kind; only the nested ones are allocated as
    // objects.
    if (open.empty()) return composed;
    open.back().parts.push_back(new_optic_key(vm, std::move(composed)));
  }
}

bool compare_vm_values(const Heap& heap, const VMValue& a, CompareOp op, const VMValue& b) {
  // Eq and Neq accept values of any type; only the orderings require numbers.
  if (op == CompareOp::Eq) return heap.language_equal(a, b);
  if (op == CompareOp::Neq) return !heap.language_equal(a, b);
  const auto number = [](VMValue v) -> std::optional<double> {
    if (v.is(VMTag::Int)) return static_cast<double>(v.as_int());
    if (v.is(VMTag::Float)) return v.as_float();
    return std::nullopt;
  };
  const std::optional<double> x = number(a), y = number(b);
  // With a non-numeric operand every ordering is false, so both "a" < 1 and "a" >= 1 yield false.
  if (!x || !y) return false;
  switch (op) {
    case CompareOp::Gt: return *x > *y;
    case CompareOp::Lt: return *x < *y;
    case CompareOp::Gte: return *x >= *y;
    case CompareOp::Lte: return *x <= *y;
    // Eq and Neq have already returned above, so these labels only end the switch.
    case CompareOp::Eq:
    case CompareOp::Neq: break;
  }
  return false;
}

// ---- constructors -------------------------------------------------------------------------------

Result<VMValue, VMError> native_compose(VM& vm, std::span<const VMValue> args) {
  return compose(vm, args);
}

Result<VMValue, VMError> native_compose_reversed(VM& vm, std::span<const VMValue> args) {
  return compose(vm, std::views::reverse(args));
}

Result<VMValue, VMError> native_idx(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  OpticKind kind = kind_of_tag(Tag::Index);
  kind.index = LV_TRY(get_int(args[0], "_idx requires an integer"));
  return make_optic(vm, std::move(kind));
}

Result<VMValue, VMError> native_slice(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 2));
  OpticKind kind = kind_of_tag(Tag::Slice);
  using Bound = Result<std::optional<int64_t>, VMError>;
  const auto bound = [](VMValue v, std::string_view message) -> Bound {
    // nil stores an open bound, so (_slice 2 nil) keeps from as 2 and leaves to unset.
    if (v.is_nil()) return std::nullopt;
    return LV_TRY(get_int(v, message));
  };
  kind.from = LV_TRY(bound(args[0], "_slice start must be integer or nil"));
  kind.to = LV_TRY(bound(args[1], "_slice end must be integer or nil"));
  return make_optic(vm, std::move(kind));
}

Result<VMValue, VMError> native_first_match(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  OpticKind inner = LV_TRY(get_optic(vm, args[0]));
  OpticKind kind = kind_of_tag(Tag::First);
  // The inner optic is allocated as its own object, and First holds it through key.
  kind.key = new_optic_key(vm, std::move(inner));
  return make_optic(vm, std::move(kind));
}

// A keyword is looked up in the focus rather than called; nothing tests that a heap object is
// callable, so a wrong one fails only when the optic is used.
Result<VMValue, VMError> native_filtered(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  const VMValue predicate = args[0];
  // A keyword, a native function or any heap reference is accepted.
  if (!predicate.is(VMTag::Keyword) && !predicate.is(VMTag::NativeFn) &&
      !predicate.is(VMTag::HeapRef)) {
    return type_error("filtered requires a predicate function or keyword");
  }
  OpticKind kind = kind_of_tag(Tag::Filtered);
  kind.key = predicate_payload(vm, predicate);
  return make_optic(vm, std::move(kind));
}

Result<VMValue, VMError> native_when(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  const VMValue predicate = args[0];
  // Unlike filtered, a keyword is refused here.
  if (!predicate.is(VMTag::NativeFn) && !predicate.is(VMTag::HeapRef)) {
    return type_error("_when requires a predicate function");
  }
  OpticKind kind = kind_of_tag(Tag::When);
  kind.key = predicate_payload(vm, predicate);
  return make_optic(vm, std::move(kind));
}

// Native functions are refused: the lens keeps its functions by heap key.
Result<VMValue, VMError> native_lens(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 2));
  if (!args[0].is(VMTag::HeapRef)) return type_error("lens getter must be a function");
  if (!args[1].is(VMTag::HeapRef)) return type_error("lens setter must be a function");
  OpticKind kind = kind_of_tag(Tag::Custom);
  // The getter goes in key and the setter in setter, both as heap keys.
  kind.key = args[0].as_key();
  kind.setter = args[1].as_key();
  return make_optic(vm, std::move(kind));
}

Result<VMValue, VMError> native_is_optic(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  const VMValue v = args[0];
  // A vector, integer or string answers false, even though get_optic accepts each of them.
  return VMValue::boolean(v.is(VMTag::Keyword) || optic_object(vm.heap(), v) != nullptr);
}

}  // namespace lv
