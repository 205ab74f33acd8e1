// The conversions between reader forms and run-time values, shared by quoting (constants of the
// compiler's own heap), macros (arguments into the running VM's heap, results back as forms) and
// read-string. Names are interned as their full "ns/name" text and split again at the first "/"
// on the way back; the forms produced carry no spans. Failures are this module's own errors;
// the compiler and the natives each report them in their own terms.
#pragma once

#include <cstdint>
#include <string>

#include "common/interner.hpp"
#include "common/result.hpp"
#include "reader/value.hpp"
#include "vm/heap.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

struct FormError {
  enum class Kind : uint8_t {
    CannotQuote,  // a value with no constant form: "cannot quote this value"
    TooDeep,      // nesting beyond the reader's own limit
    NoForm,       // a run-time value with no form (closures, atoms, ...), or a stale key
  };
  Kind kind;
  std::string message;
};

// A quoted form as a constant: heap objects are allocated (compound ones interned, so equal
// quoted literals are one object) in `heap`, which is never collected while compiling. Native
// functions, optics, effects and atoms fail with CannotQuote "cannot quote this value".
Result<VMValue, FormError> value_to_constant(const Value& form, Heap& heap, Interner& interner);

// The same mapping into the VM's heap. Collection is inhibited for the whole conversion, so the
// elements converted so far stay alive however full the heap is; the caller roots the result.
Result<VMValue, FormError> value_to_vm_constant(const Value& form, VM& vm);

// A run-time value back as a form. Closures, continuations, atoms, optics, effects, variants and
// native functions have no form: they fail with NoForm, as does a stale heap key.
Result<Value, FormError> vmvalue_to_value(const VMValue& value, const Heap& heap,
                                             const Interner& interner);
Result<Value, FormError> heap_ref_to_value(HeapKey key, const Heap& heap,
                                              const Interner& interner);

}  // namespace lv
