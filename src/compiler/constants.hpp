// The conversions between reader forms and run-time values: quoted forms become constants of the
// compiler's own heap, macro arguments become values of the running VM's heap, and macro results
// come back as forms. Names are interned as their full "ns/name" text and split again at the
// first "/" on the way back; the forms produced carry no spans.
#pragma once

#include "common/interner.hpp"
#include "common/result.hpp"
#include "compiler/compile_error.hpp"
#include "reader/value.hpp"
#include "vm/heap.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// A quoted form as a constant: heap objects are allocated (compound ones interned, so equal
// quoted literals are one object) in `heap`, which is never collected while compiling. Native
// functions, optics, effects and atoms fail with UnsupportedExpression "cannot quote this value".
Result<VMValue, CompileError> value_to_constant(const Value& form, Heap& heap, Interner& interner);

// The same mapping into the VM's heap. Collection is inhibited for the whole conversion, so the
// elements converted so far stay alive however full the heap is; the caller roots the result.
Result<VMValue, CompileError> value_to_vm_constant(const Value& form, VM& vm);

// A run-time value back as a form. Closures, continuations, atoms, optics, effects, variants and
// native functions have no form: they fail with InvalidMacroResult, as does a stale heap key.
Result<Value, CompileError> vmvalue_to_value(const VMValue& value, const Heap& heap,
                                             const Interner& interner);
Result<Value, CompileError> heap_ref_to_value(HeapKey key, const Heap& heap,
                                              const Interner& interner);

}  // namespace lv
