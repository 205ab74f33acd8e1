// Views of values as runs of elements, and the builders the collection natives share. Every helper
// hands back persistent handles or copies, never a pointer into a heap object, so what it returns
// stays usable across the caller's later allocations. Map keys and set members always pass through
// canonicalize_key on their way in, so equal compound keys are one key whoever built them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/vm.hpp"

namespace lv {

// nil as the empty list and a live sequence as itself (its storage shared, not copied); anything
// else fails with TypeError `message`.
Result<SeqData, VMError> sequence_or_nil(const Heap& heap, VMValue value, std::string_view message);

// As sequence_or_nil, except that a string yields its characters as new one-character strings.
Result<VMVec, VMError> elements_or_characters(VM& vm, VMValue value, std::string_view message);

// How collection_items reads a map: not at all, or as one new [key value] vector per entry.
enum class MapItems : uint8_t { Rejected, AsPairs };

// The items of nil (none), a sequence (its elements: the sequence itself), a set (its members in
// iteration order) and, when `maps` allows, a map, as a sequence in that order; anything else
// fails with TypeError `message`.
Result<SeqData, VMError> collection_items(VM& vm, VMValue coll, MapItems maps,
                                          std::string_view message);

// The characters of `text` after the first `skip`, each as a new one-character string.
VMVec string_characters(VM& vm, const std::string& text, size_t skip);

// The character at character position `index` as its own string, or nothing when out of range.
std::optional<std::string> character_at(std::string_view text, int64_t index);

// The element at `index`, or nothing when the index is negative or not below the length.
std::optional<VMValue> element_at(const SeqData& seq, int64_t index);

// A new heap sequence of `items` (in order), or of `seq`.
VMValue new_sequence(VM& vm, VMVec items, SeqKind kind);
VMValue new_sequence(VM& vm, SeqData seq);

// `base` with every value of `members` added as a canonical key.
template <class Range>
VMSet with_members(VM& vm, const VMSet& base, const Range& members) {
  auto set = base.transient();
  for (const VMValue& member : members) set.insert(vm.canonicalize_key(member));
  return std::move(set).persistent();
}

// `base` with an entry for each value of `pairs` that is a sequence of at least two elements:
// the first is the key (made canonical), the second the value. Other values are skipped.
template <class Range>
VMMap with_entries(VM& vm, const VMMap& base, const Range& pairs) {
  auto map = base.transient();
  for (const VMValue& v : pairs) {
    const SeqData* pair = vm.heap().get_as<SeqData>(v);
    if (!pair || pair->size() < 2) continue;
    // Copied out first: canonicalising may allocate.
    const VMValue key = (*pair)[0];
    const VMValue value = (*pair)[1];
    map.assoc(vm.canonicalize_key(key), value);
  }
  return std::move(map).persistent();
}

// True when some member of `set` equals `value` by the language's equality. Strings, integers,
// keywords, symbols, nil and booleans are found by hashing; floats, ratios and compound values
// are compared with every member in turn (1.0 equals 1, a list equals a vector).
bool set_holds_equal(const Heap& heap, const VMSet& set, VMValue value);

}  // namespace lv
