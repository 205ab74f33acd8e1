// Optic values: what a plain value stands for as an optic (get_optic), the optic constructors and
// composition, `optic?`, and the comparison that paths' predicates use. An optic object never
// changes after it is made and is never interned: two optics are equal only when identical.
// Reading and updating live in optic_read and optic_update.
#pragma once

#include <span>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/heap_object.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;
class Heap;

// The optic `value` stands for: a keyword, symbol or string is a key, an integer an index, a
// vector the composition of its elements (nested vectors nest), an optic object a copy of its
// kind. Anything else fails with TypeError "expected an optic". Allocates the key boxes and the
// optic objects of a composition's parts (the caller holds collection off). Nesting costs heap,
// not C stack.
Result<OpticKind, VMError> get_optic(VM& vm, VMValue value);

// A new optic object of `kind` (collection held off by the caller).
VMValue make_optic(VM& vm, OpticKind kind);

// The optic object `value` refers to, or null.
const OpticKind* optic_object(const Heap& heap, VMValue value);

// The comparison of path predicates: the four orderings hold only between Ints and Floats
// (compared as doubles); Eq and Neq are the language's equality and its negation.
bool compare_vm_values(const Heap& heap, const VMValue& a, CompareOp op, const VMValue& b);

// (*> o ...) and (<* o ...): the composition of the optics in order, or in reverse order.
Result<VMValue, VMError> native_compose(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_compose_reversed(VM& vm, std::span<const VMValue> args);
// (_idx i), (_slice from to), (_first o).
Result<VMValue, VMError> native_idx(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_slice(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_first_match(VM& vm, std::span<const VMValue> args);
// (filtered pred-or-keyword), (_when pred), (lens getter setter).
Result<VMValue, VMError> native_filtered(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_when(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_lens(VM& vm, std::span<const VMValue> args);
// (optic? x): an optic object or a keyword.
Result<VMValue, VMError> native_is_optic(VM& vm, std::span<const VMValue> args);

}  // namespace lv
