// Which loop variables may be updated in place (ConjLocal, AssocLocal). A variable qualifies when,
// in the loop's body as written, each of its occurrences is either the collection of the
// (conj v x) or (assoc v k val) that recur passes back to v's own position (nothing else recur
// passes mentions v), v itself passed back to its position, or inside an exit: a tail-position
// form holding no recur of this loop, after which this loop entry never runs again. So while the
// loop goes on, v's collection is seen by v alone. Anything the analysis cannot see through (a
// macro use, a special form holding a recur, deep nesting) disqualifies the variable.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "reader/value.hpp"

namespace lv {

// What the analysis asks of the compiler about a name at the head of a list.
struct ReuseNames {
  std::function<bool(std::string_view)> is_macro;    // a use whose expansion is not yet known
  std::function<bool(std::string_view)> is_special;  // a special form
};

// Whether the loop variable `name`, at recur position `position` of `arity`, keeps its
// collection to itself while the loop body, forms[first..], goes on (see above).
bool loop_variable_stays_private(const ValueVec& forms, size_t first, std::string_view name,
                                 size_t position, size_t arity, const ReuseNames& names);

// The items of `form` when it is (conj name x) or (assoc name k val), the shapes an owned update
// compiles; null otherwise.
const ValueVec* owned_update_shape(const Value& form, std::string_view name);

}  // namespace lv
