/*
 * Applies single optic steps that never call back into the language to values on the VM heap.
 * resolve_index and resolve_slice turn signed positions into bounds. key_focus, index_focus and
 * condition_holds look at one entry. first_focus, read_path_step and all_foci switch on a step's
 * tag to read one focus, advance a path, or gather every focus. Data of the wrong kind is reported
 * as a static error string, not a VMError. collect_deep, deep_child_count and deep_child walk
 * nested values, reading the heap and keeping no state between calls.
 */
#include "stdlib/optic_focus.hpp"

#include <algorithm>
#include <string_view>

#include "stdlib/optics.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

using Tag = OpticKind::Tag;

// What reading a multi-focus step says about data of the wrong kind.
constexpr const char* kSliceReadError = "slice requires a sequence";
constexpr const char* kEachReadError = "each requires a sequence or set";
constexpr const char* kValsReadError = "vals requires a map";
constexpr const char* kKeysReadError = "keys requires a map";

DirectRead focus(VMValue v) { return DirectRead{v, nullptr}; }
// A read error carries nil as its value, so callers must test `error` before trusting `value`.
DirectRead read_error(const char* message) { return DirectRead{VMValue(), message}; }

const VMSet* set_of(const Heap& heap, VMValue v) { return heap.get_as<VMSet>(v); }
const VariantInstance* variant_of(const Heap& heap, VMValue v) {
  return heap.get_as<VariantInstance>(v);
}

}  // namespace


// A negative index is shifted by n once and then range-checked. With n = 3, -1 becomes 2, while -4
// becomes -1 and is rejected, as is 3.
std::optional<size_t> resolve_index(int64_t i, size_t n) {
  const auto count = static_cast<int64_t>(n);
  if (i < 0) i += count;
  if (i < 0 || i >= count) return std::nullopt;
  return static_cast<size_t>(i);
}

// Each bound is shifted by n when negative and floored at 0. `to` is also capped at n but `from`
// is not, so a start past the end gives an empty range. With n = 5: from -2 and no `to` gives [3,
// 5); from 1 and to -10 gives [1, 0), which is empty.
SliceBounds resolve_slice(const OpticStep& step, size_t n) {
  const auto count = static_cast<int64_t>(n);
  const auto from_end = [&](int64_t bound) {
    return std::max<int64_t>(bound < 0 ? bound + count : bound, 0);
  };
  const int64_t from = step.from ? from_end(*step.from) : 0;
  const int64_t to = step.to ? std::min(from_end(*step.to), count) : count;
  return SliceBounds{static_cast<size_t>(from), static_cast<size_t>(std::max(to, int64_t{0}))};
}

std::optional<std::pair<VMValue, uint8_t>> variant_field(const VM& vm,
                                                         const VariantInstance& instance,
                                                         const VMValue& key) {
  // Only a keyword can name a field, so any other key answers none without asking the type
  // registry.
  if (!key.is(VMTag::Keyword)) return std::nullopt;
  return variant_field_lookup(vm.type_registry(), instance, key.as_name());
}

VMValue variant_with_field(VM& vm, VMValue data, uint8_t position, VMValue value) {
  // The instance is copied and only the copy's field is replaced before it goes to intern_variant,
  // so `data` is left as it was. `data` must be a variant and `position` must be inside its
  // fields; neither is checked here.
  VariantInstance changed = *vm.heap().get_as<VariantInstance>(data);
  changed.fields[position] = value;
  return VMValue::heap_ref(vm.heap().intern_variant(std::move(changed)));
}

VMValue entry_under(const VM& vm, const VMValue& key, const VMValue& data, bool variants) {
  const Heap& heap = vm.heap();
  // Maps are tried before variants. With `variants` false, a variant falls through like any other
  // non-map and yields nil. Nil also stands for an absent key, so a missing entry looks the same
  // as one holding nil.
  if (const VMMap* map = map_of(heap, data)) {
    const VMValue* found = map->find(key);
    return found ? *found : VMValue();
  }
  if (const VariantInstance* instance = variants ? variant_of(heap, data) : nullptr) {
    if (const auto field = variant_field(vm, *instance, key)) return field->first;
  }
  return VMValue();
}

bool condition_holds(const VM& vm, const OpticStep& step, const VMValue& data, bool variants) {
  const VMValue entry = entry_under(vm, step.key, data, variants);
  // FalsyKey holds for a falsy entry, an absent one included. Every other tag compares the entry
  // (nil when absent) with step.other using step.op.
  if (step.tag == Tag::FalsyKey) return !entry.truthy();
  return compare_vm_values(vm.heap(), entry, step.op, step.other);
}

DirectRead key_focus(const VM& vm, const OpticStep& step, const VMValue& data) {
  // Nil data reads as a nil focus rather than an error, so a key step over a missing value yields
  // nothing. Only non-nil data that is neither a map nor a variant fails.
  if (data.is_nil()) return focus(VMValue());
  const Heap& heap = vm.heap();
  if (const VMMap* map = map_of(heap, data)) {
    const VMValue* found = map->find(step.key);
    return focus(found ? *found : VMValue());
  }
  if (const VariantInstance* instance = variant_of(heap, data)) {
    const auto field = variant_field(vm, *instance, step.key);
    return focus(field ? field->first : VMValue());
  }
  return read_error("key optic requires a map or variant");
}

DirectRead index_focus(const Heap& heap, const OpticStep& step, const VMValue& data) {
  // Over three elements, index -1 focuses the last one and index 5 focuses nil without error; only
  // non-nil data that is not a sequence fails.
  if (data.is_nil()) return focus(VMValue());
  const SeqData* seq = seq_of(heap, data);
  if (!seq) return read_error("index optic requires a sequence");
  const std::optional<size_t> at = resolve_index(step.index, seq->size());
  return focus(at ? (*seq)[*at] : VMValue());
}

bool reads_directly(const OpticStep& step) {
  switch (step.tag) {
    case Tag::Filtered: return step.predicate != PredicateKind::Call;
    case Tag::When:
    case Tag::First:
    case Tag::Custom: return false;
    case Tag::Key:
    case Tag::Index:
    case Tag::Slice:
    case Tag::Each:
    case Tag::Vals:
    case Tag::Keys:
    case Tag::Deep:
    case Tag::Some:
    case Tag::Compose:
    case Tag::FalsyKey:
    case Tag::Compare: return true;
  }
  // Reached only for a tag value outside the enumerators listed above.
  return false;
}

bool filter_holds_directly(const VM& vm, const OpticStep& step, const VMValue& data) {
  // Only a keyword predicate can be decided here, by the truthiness of the entry it names,
  // variants included. Never and Call both answer false, so a Call predicate must be tested
  // through the machine instead.
  return step.predicate == PredicateKind::Keyword &&
         entry_under(vm, step.key, data, /*variants=*/true).truthy();
}

// The guard kinds (FalsyKey, Compare, Filtered) focus the data itself when they hold and nil
// otherwise. Some, Deep and Compose pass the data through, because it is their first focus. A set
// gives its first member in iteration order, and a map its first entry's value or key. Nil data is
// an error for Vals and Keys, unlike for Slice and Each.
DirectRead first_focus(const VM& vm, const OpticStep& step, const VMValue& data) {
  const Heap& heap = vm.heap();
  switch (step.tag) {
    case Tag::Key: return key_focus(vm, step, data);
    case Tag::Index: return index_focus(heap, step, data);
    case Tag::Some:
    case Tag::Deep:
    case Tag::Compose: return focus(data);
    case Tag::FalsyKey:
    case Tag::Compare:
      return focus(condition_holds(vm, step, data, /*variants=*/true) ? data : VMValue());
    case Tag::Filtered: return focus(filter_holds_directly(vm, step, data) ? data : VMValue());
    case Tag::Slice:
      if (data.is_nil()) return focus(VMValue());
      if (const SeqData* seq = seq_of(heap, data)) {
        const SliceBounds range = resolve_slice(step, seq->size());
        // A start past the end, for example from 4 in three elements, focuses nil instead of
        // indexing out of range.
        return focus(range.empty() ? VMValue() : (*seq)[range.from]);
      }
      return read_error(kSliceReadError);
    case Tag::Each:
      if (data.is_nil()) return focus(VMValue());
      if (const SeqData* seq = seq_of(heap, data)) {
        return focus(seq->empty() ? VMValue() : seq->front());
      }
      if (const VMSet* set = set_of(heap, data)) {
        return focus(set->empty() ? VMValue() : *set->begin());
      }
      return read_error(kEachReadError);
    case Tag::Vals:
    case Tag::Keys: {
      const VMMap* map = map_of(heap, data);
      if (!map) return read_error(step.tag == Tag::Vals ? kValsReadError : kKeysReadError);
      if (map->empty()) return focus(VMValue());
      return focus(step.tag == Tag::Vals ? map->begin()->value : map->begin()->key);
    }
    case Tag::When:
    case Tag::First:
    // These kinds need a callback, are outside what reads_directly accepts, and read as nil here.
    case Tag::Custom: break;
  }
  return focus(VMValue());
}

// Some and the guard kinds leave `value` untouched and only say whether the path goes on. Key and
// Index replace `value` and succeed only on a non-nil focus. `error` is written only on the Key
// and Index branch.
bool read_path_step(const VM& vm, const OpticStep& step, VMValue& value, const char*& error) {
  DirectRead read;
  switch (step.tag) {
    case Tag::Key: read = key_focus(vm, step, value); break;
    case Tag::Index: read = index_focus(vm.heap(), step, value); break;
    case Tag::Some: return !value.is_nil();
    case Tag::FalsyKey:
    case Tag::Compare: return condition_holds(vm, step, value, /*variants=*/true);
    case Tag::Filtered: return filter_holds_directly(vm, step, value);
    case Tag::Slice:
    case Tag::Each:
    case Tag::Vals:
    case Tag::Keys:
    case Tag::Deep:
    case Tag::Compose:
    case Tag::When:
    case Tag::First:
    case Tag::Custom: return false;  // not path steps
  }
  // On a nil focus without error, `error` becomes null. So false with a null error means there is
  // no focus, not a type error.
  error = read.error;
  value = read.value;
  return !read.error && !read.value.is_nil();
}

const char* all_foci(const VM& vm, const OpticStep& step, const VMValue& data,
                     std::vector<VMValue>& out) {
  const Heap& heap = vm.heap();
  // `some` drops nil foci, so Key, Index and Some add at most one value. Slice and Each copy
  // elements as they are, nils included, and Compose pushes the data even when it is nil.
  const auto some = [&](DirectRead read) {
    if (!read.error && !read.value.is_nil()) out.push_back(read.value);
    return read.error;
  };
  switch (step.tag) {
    case Tag::Key: return some(key_focus(vm, step, data));
    case Tag::Index: return some(index_focus(heap, step, data));
    case Tag::Some: return some(focus(data));
    case Tag::Compose: out.push_back(data); return nullptr;
    case Tag::FalsyKey:
    case Tag::Compare:
      if (condition_holds(vm, step, data, /*variants=*/true)) out.push_back(data);
      return nullptr;
    case Tag::Filtered:
      if (filter_holds_directly(vm, step, data)) out.push_back(data);
      return nullptr;
    case Tag::Deep:
      // The data comes first and then everything below it, which matches first_focus taking the
      // data as Deep's first focus.
      out.push_back(data);
      collect_deep(heap, data, out);
      return nullptr;
    case Tag::Slice:
      if (data.is_nil()) return nullptr;
      if (const SeqData* seq = seq_of(heap, data)) {
        const SliceBounds range = resolve_slice(step, seq->size());
        for (size_t i = range.from; i < range.to; ++i) out.push_back((*seq)[i]);
        return nullptr;
      }
      return kSliceReadError;
    case Tag::Each:
      if (data.is_nil()) return nullptr;
      if (const SeqData* seq = seq_of(heap, data)) {
        out.insert(out.end(), seq->begin(), seq->end());
        return nullptr;
      }
      if (const VMSet* set = set_of(heap, data)) {
        out.insert(out.end(), set->begin(), set->end());
        return nullptr;
      }
      return kEachReadError;
    case Tag::Vals:
    case Tag::Keys: {
      const VMMap* map = map_of(heap, data);
      if (!map) return step.tag == Tag::Vals ? kValsReadError : kKeysReadError;
      for (const auto& entry : *map) out.push_back(step.tag == Tag::Vals ? entry.value : entry.key);
      return nullptr;
    }
    case Tag::When:
    case Tag::First:
    case Tag::Custom: break;
  }
  return nullptr;
}

namespace {

// Pushes the children collect_deep walks, last first, so they pop in order.
void push_children_reversed(const Heap& heap, VMValue v, std::vector<VMValue>& todo) {
  // Only heap references can have children; immediate values end the walk here.
  if (!v.is(VMTag::HeapRef)) return;
  if (const SeqData* seq = seq_of(heap, v)) {
    // Counting down with i-- > 0 visits n-1 through 0 and does not wrap on an empty sequence.
    for (size_t i = seq->size(); i-- > 0;) todo.push_back((*seq)[i]);
  } else if (const VMSet* set = set_of(heap, v)) {
    // Members are appended in iteration order and then only the appended range is reversed, so
    // entries already on the stack keep their places.
    const size_t mark = todo.size();
    todo.insert(todo.end(), set->begin(), set->end());
    std::reverse(todo.begin() + static_cast<ptrdiff_t>(mark), todo.end());
  } else if (const VMMap* map = map_of(heap, v)) {
    const size_t mark = todo.size();
    for (const auto& entry : *map) todo.push_back(entry.value);
    std::reverse(todo.begin() + static_cast<ptrdiff_t>(mark), todo.end());
  } else if (const VariantInstance* instance = variant_of(heap, v)) {
    todo.insert(todo.end(), instance->fields.rbegin(), instance->fields.rend());
  }
}

}  // namespace

// The root itself is not appended. For [1, [2, 3]], `out` gains 1, [2, 3], 2, 3: both children are
// pushed reversed, 1 is popped first, then [2, 3], which pushes 3 and 2.
void collect_deep(const Heap& heap, VMValue value, std::vector<VMValue>& out) {
  std::vector<VMValue> todo;
  push_children_reversed(heap, value, todo);
  while (!todo.empty()) {
    const VMValue v = todo.back();
    todo.pop_back();
    out.push_back(v);
    push_children_reversed(heap, v, todo);
  }
}

size_t deep_child_count(const Heap& heap, VMValue node) {
  // Variants are checked first, then maps, then sequences. Anything else, sets included, counts 0,
  // so no index is valid for it in deep_child.
  if (const VariantInstance* instance = variant_of(heap, node)) return instance->fields.size();
  if (const VMMap* map = map_of(heap, node)) return map->size();
  if (const SeqData* seq = seq_of(heap, node)) return seq->size();
  return 0;
}

// For a map, keys and values are stored in pairs in `entries`, so value i sits at 2*i + 1; the
// second value is entries[3]. `entries` must be empty on the first call for a node and kept
// unchanged across that node's calls. Any node that is not a variant or a map is read as a
// sequence.
VMValue deep_child(const Heap& heap, VMValue node, size_t i, std::vector<VMValue>& entries) {
  if (const VariantInstance* instance = variant_of(heap, node)) return instance->fields[i];
  if (const VMMap* map = map_of(heap, node)) {
    if (entries.empty()) {
      for (const auto& entry : *map) {
        entries.push_back(entry.key);
        entries.push_back(entry.value);
      }
    }
    return entries[2 * i + 1];
  }
  return (*seq_of(heap, node))[i];
}

}  // namespace lv
