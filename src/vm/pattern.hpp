// Matching the parameter patterns of a clause against a call's arguments. Patterns are data the
// compiler left in the clause record; matching writes the values they bind into the clause's
// fresh locals and answers whether the arguments fit. A value that does not fit is no match (the
// next clause is tried); a sequential or map pattern shown a value of the wrong kind is an error.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/heap_object.hpp"

namespace lv {

class VM;

// Whether `value` fits `pattern`, whose constants are those of prototype `proto_idx`. Bound
// values go to their slots of `locals` (a slot beyond it is ignored). The caller holds collection
// off: the strings and lists made here are reachable only from `locals` until a frame takes them.
Result<bool, VMError> match_pattern_with_idx(VM& vm, uint32_t proto_idx,
                                             const CompiledPattern& pattern, VMValue value,
                                             std::span<VMValue> locals);

// Whether `args` (as many as the clause's arity accepts) fit the clause's patterns; a variadic
// clause's last pattern is matched against a list of the arguments beyond its fixed ones.
Result<bool, VMError> bind_pattern_args_for_clause(VM& vm, const ClauseInfo& clause,
                                                   std::span<const VMValue> args,
                                                   std::span<VMValue> locals);

}  // namespace lv
