// The collection natives: building, reading and "changing" lists, vectors, maps and sets, the
// atoms, the kind predicates and `type`. Every result collection is a new heap object; only the
// atom natives change an object in place. Unless a native says otherwise, nil reads as an empty
// collection.
#pragma once

#include <span>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/effects.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

using CollectionNative = Result<VMValue, VMError>(VM& vm, std::span<const VMValue> args);

// ---- sequences (collections_sequences.cpp) ----
CollectionNative native_nth;        // (nth coll index [default])
CollectionNative native_first;      // (first coll)
CollectionNative native_last;       // (last coll)
CollectionNative native_rest;       // (rest coll) -> same kind
CollectionNative native_cons;       // (cons x coll) -> list
CollectionNative native_seq;        // (seq coll) -> list, or nil when empty
CollectionNative native_vec;        // (vec coll) -> vector
CollectionNative native_list;       // (list x ...)
CollectionNative native_vector;     // (vector x ...)
CollectionNative native_concat;     // (concat coll ...) -> list
CollectionNative native_take;       // (take n coll) -> same kind
CollectionNative native_drop;       // (drop n coll) -> same kind; a string gives a list
CollectionNative native_drop_last;  // (drop-last [n] coll) -> vector
CollectionNative native_reverse;    // (reverse coll) -> list
CollectionNative native_repeat;     // (repeat n x) -> list
CollectionNative native_range;      // (range end), (range start end [step]) -> list

// ---- any collection kind (collections_sequences.cpp) ----
CollectionNative native_count;    // (count coll)
CollectionNative native_empty_p;  // (empty? coll)
CollectionNative native_empty;    // (empty coll) -> an empty collection of the same kind
CollectionNative native_conj;     // (conj coll x ...) -> same kind

// ---- maps and sets (collections_associative.cpp) ----
CollectionNative native_get;       // (get coll key [default])
CollectionNative native_contains;  // (contains? coll key)
CollectionNative native_assoc;     // (assoc coll k v ...)
CollectionNative native_dissoc;    // (dissoc map k ...)
CollectionNative native_keys;      // (keys map) -> list
CollectionNative native_vals;      // (vals map) -> list
CollectionNative native_hash_map;  // (hash-map k v ...)
CollectionNative native_hash_set;  // (hash-set x ...)
CollectionNative native_set;       // (set coll)

// ---- atoms (collections_atoms.cpp) ----
CollectionNative native_atom;   // (atom [x])
CollectionNative native_deref;  // (deref a)
CollectionNative native_reset;  // (reset! a v) -> v
// (swap! a f extra ...) -> the new value, stored in a (resumable: f runs as an ordinary call)
Result<NativeStepResult, VMError> swap_step(VM& vm, NativeFrameView frame, bool resumed);

// ---- kinds (collections_kinds.cpp); each predicate answers false when given no argument ----
CollectionNative native_is_nil;
CollectionNative native_is_keyword;
CollectionNative native_is_symbol;
CollectionNative native_is_fn;
CollectionNative native_is_list;  // list? and seq?: one body under two names
CollectionNative native_is_vector;
CollectionNative native_is_map;
CollectionNative native_is_set;
CollectionNative native_is_coll;
CollectionNative native_type;  // (type x) -> a keyword naming x's kind

}  // namespace lv
