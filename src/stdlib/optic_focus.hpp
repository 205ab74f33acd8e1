// The rules of single optic steps that need no callback: where a key, an index or a slice lands,
// the entry a key or path predicate looks at, and the foci of the kinds that only look at the
// data. Reading and updating share them; anything that calls back into the language lives in
// the machine's procedures.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "stdlib/optic_program.hpp"
#include "vm/heap.hpp"

namespace lv {

class VM;

inline const SeqData* seq_of(const Heap& heap, VMValue v) { return heap.get_as<SeqData>(v); }
inline const VMMap* map_of(const Heap& heap, VMValue v) { return heap.get_as<VMMap>(v); }

// The position index `i` lands on in `n` elements (negative counts from the end), if inside.
std::optional<size_t> resolve_index(int64_t i, size_t n);

// The positions a slice covers in `n` elements: [from, to), empty when from >= to.
struct SliceBounds {
  size_t from = 0, to = 0;
  bool empty() const noexcept { return from >= to; }
};
SliceBounds resolve_slice(const OpticStep& step, size_t n);

// The field a keyword `key` names in `instance`, with its position; none for another key or a
// field the variant lacks.
std::optional<std::pair<VMValue, uint8_t>> variant_field(const VM& vm,
                                                         const VariantInstance& instance,
                                                         const VMValue& key);
// `instance` (the value `data`) with field `position` replaced, through variant interning.
VMValue variant_with_field(VM& vm, VMValue data, uint8_t position, VMValue value);

// The entry path predicates and keyword filters test: a map's value under `key` (canonical), a
// variant's field named by a keyword key when `variants`, and nil otherwise or when absent.
VMValue entry_under(const VM& vm, const VMValue& key, const VMValue& data, bool variants);
// Whether a FalsyKey or Compare step holds for `data`.
bool condition_holds(const VM& vm, const OpticStep& step, const VMValue& data, bool variants);

// What a step that needs no callback reads: a focus, or the text of its type error. A plain
// pair rather than a Result: these run once per focus, and a Result carrying a VMError costs a
// hundred bytes of zeroing per call.
struct DirectRead {
  VMValue value;
  const char* error = nullptr;
};

// What a Key or Index step reads: one value or nil.
DirectRead key_focus(const VM& vm, const OpticStep& step, const VMValue& data);
DirectRead index_focus(const Heap& heap, const OpticStep& step, const VMValue& data);

// Whether a step reads without calling back: all but When, First, Custom and a Filtered that
// calls its predicate.
bool reads_directly(const OpticStep& step);
// A Filtered step's test when it calls nothing (a keyword's entry, or never).
bool filter_holds_directly(const VM& vm, const OpticStep& step, const VMValue& data);
// The first focus of a step that reads directly (nil when there is none).
DirectRead first_focus(const VM& vm, const OpticStep& step, const VMValue& data);
// Reads a path step (see is_path_step) at `value`: true with `value` replaced by the step's
// focus, false when it has none or does not apply (then `error` holds the type error's text).
bool read_path_step(const VM& vm, const OpticStep& step, VMValue& value, const char*& error);
// Appends every focus of a step that reads directly to `out`, in order; the text of the type
// error when the data is of the wrong kind (and nothing appended), else null.
const char* all_foci(const VM& vm, const OpticStep& step, const VMValue& data,
                     std::vector<VMValue>& out);

// Appends every value nested below `value` in pre-order: sequence elements, set members, map
// values (never keys) and variant fields, each followed by what is below it. An explicit stack:
// depth costs heap, not C stack.
void collect_deep(const Heap& heap, VMValue value, std::vector<VMValue>& out);

// The children that deep searches and deep updates visit, in order: a variant's fields, a map's
// values in iteration order, a sequence's elements. Sets and everything else have none.
size_t deep_child_count(const Heap& heap, VMValue node);
// Child `i` of `node`; map values by position need the map's entries, so maps go through
// `entries` (filled on the first call for the node).
VMValue deep_child(const Heap& heap, VMValue node, size_t i, std::vector<VMValue>& entries);

}  // namespace lv
