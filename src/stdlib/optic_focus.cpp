#include "stdlib/optic_focus.hpp"

#include <algorithm>
#include <string_view>

#include "stdlib/args.hpp"
#include "stdlib/optics.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

using Tag = OpticKind::Tag;

// What reading a multi-focus step says about data of the wrong kind.
constexpr std::string_view kSliceReadError = "slice requires a sequence";
constexpr std::string_view kEachReadError = "each requires a sequence or set";
constexpr std::string_view kValsReadError = "vals requires a map";
constexpr std::string_view kKeysReadError = "keys requires a map";

const VMSet* set_of(const Heap& heap, VMValue v) { return heap.get_as<VMSet>(v); }
const VariantInstance* variant_of(const Heap& heap, VMValue v) {
  return heap.get_as<VariantInstance>(v);
}

}  // namespace


std::optional<size_t> resolve_index(int64_t i, size_t n) {
  const auto count = static_cast<int64_t>(n);
  if (i < 0) i += count;
  if (i < 0 || i >= count) return std::nullopt;
  return static_cast<size_t>(i);
}

SliceBounds resolve_slice(const OpticStep& step, size_t n) {
  const auto count = static_cast<int64_t>(n);
  const auto from_end = [&](int64_t bound) { return std::max<int64_t>(bound < 0 ? bound + count : bound, 0); };
  const int64_t from = step.from ? from_end(*step.from) : 0;
  const int64_t to = step.to ? std::min(from_end(*step.to), count) : count;
  return SliceBounds{static_cast<size_t>(from), static_cast<size_t>(std::max(to, int64_t{0}))};
}

std::optional<std::pair<VMValue, uint8_t>> variant_field(const VM& vm,
                                                         const VariantInstance& instance,
                                                         VMValue key) {
  if (!key.is(VMTag::Keyword)) return std::nullopt;
  return variant_field_lookup(vm.type_registry(), instance, key.as_name());
}

VMValue variant_with_field(VM& vm, VMValue data, uint8_t position, VMValue value) {
  VariantInstance changed = *vm.heap().get_as<VariantInstance>(data);
  changed.fields[position] = value;
  return VMValue::heap_ref(vm.heap().intern_variant(std::move(changed)));
}

VMValue entry_under(const VM& vm, VMValue key, VMValue data, bool variants) {
  const Heap& heap = vm.heap();
  if (const VMMap* map = map_of(heap, data)) {
    const VMValue* found = map->find(key);
    return found ? *found : VMValue();
  }
  if (const VariantInstance* instance = variants ? variant_of(heap, data) : nullptr) {
    if (const auto field = variant_field(vm, *instance, key)) return field->first;
  }
  return VMValue();
}

bool condition_holds(const VM& vm, const OpticStep& step, VMValue data, bool variants) {
  const VMValue entry = entry_under(vm, step.key, data, variants);
  if (step.tag == Tag::FalsyKey) return !entry.truthy();
  return compare_vm_values(vm.heap(), entry, step.op, step.other);
}

Result<VMValue, VMError> key_focus(const VM& vm, const OpticStep& step, VMValue data) {
  if (data.is_nil()) return VMValue();
  const Heap& heap = vm.heap();
  if (const VMMap* map = map_of(heap, data)) {
    const VMValue* found = map->find(step.key);
    return found ? *found : VMValue();
  }
  if (const VariantInstance* instance = variant_of(heap, data)) {
    const auto field = variant_field(vm, *instance, step.key);
    return field ? field->first : VMValue();
  }
  return type_error("key optic requires a map or variant");
}

Result<VMValue, VMError> index_focus(const Heap& heap, const OpticStep& step, VMValue data) {
  if (data.is_nil()) return VMValue();
  const SeqData* seq = seq_of(heap, data);
  if (!seq) return type_error("index optic requires a sequence");
  const std::optional<size_t> at = resolve_index(step.index, seq->size());
  return at ? (*seq)[*at] : VMValue();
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
  return false;
}

bool filter_holds_directly(const VM& vm, const OpticStep& step, VMValue data) {
  return step.predicate == PredicateKind::Keyword &&
         entry_under(vm, step.key, data, /*variants=*/true).truthy();
}

Result<VMValue, VMError> first_focus(const VM& vm, const OpticStep& step, VMValue data) {
  const Heap& heap = vm.heap();
  switch (step.tag) {
    case Tag::Key: return key_focus(vm, step, data);
    case Tag::Index: return index_focus(heap, step, data);
    case Tag::Some:
    case Tag::Deep:
    case Tag::Compose: return data;
    case Tag::FalsyKey:
    case Tag::Compare: return condition_holds(vm, step, data, /*variants=*/true) ? data : VMValue();
    case Tag::Filtered: return filter_holds_directly(vm, step, data) ? data : VMValue();
    case Tag::Slice:
      if (data.is_nil()) return VMValue();
      if (const SeqData* seq = seq_of(heap, data)) {
        const SliceBounds range = resolve_slice(step, seq->size());
        return range.empty() ? VMValue() : (*seq)[range.from];
      }
      return type_error(kSliceReadError);
    case Tag::Each:
      if (data.is_nil()) return VMValue();
      if (const SeqData* seq = seq_of(heap, data)) return seq->empty() ? VMValue() : seq->front();
      if (const VMSet* set = set_of(heap, data)) return set->empty() ? VMValue() : *set->begin();
      return type_error(kEachReadError);
    case Tag::Vals:
    case Tag::Keys: {
      const VMMap* map = map_of(heap, data);
      if (!map) return type_error(step.tag == Tag::Vals ? kValsReadError : kKeysReadError);
      if (map->empty()) return VMValue();
      return step.tag == Tag::Vals ? map->begin()->value : map->begin()->key;
    }
    case Tag::When:
    case Tag::First:
    case Tag::Custom: break;
  }
  return VMValue();
}

Result<void, VMError> all_foci(const VM& vm, const OpticStep& step, VMValue data,
                               std::vector<VMValue>& out) {
  const Heap& heap = vm.heap();
  const auto some = [&](VMValue v) {
    if (!v.is_nil()) out.push_back(v);
  };
  switch (step.tag) {
    case Tag::Key: some(LV_TRY(key_focus(vm, step, data))); return {};
    case Tag::Index: some(LV_TRY(index_focus(heap, step, data))); return {};
    case Tag::Some: some(data); return {};
    case Tag::Compose: out.push_back(data); return {};
    case Tag::FalsyKey:
    case Tag::Compare:
      if (condition_holds(vm, step, data, /*variants=*/true)) out.push_back(data);
      return {};
    case Tag::Filtered:
      if (filter_holds_directly(vm, step, data)) out.push_back(data);
      return {};
    case Tag::Deep:
      out.push_back(data);
      collect_deep(heap, data, out);
      return {};
    case Tag::Slice:
      if (data.is_nil()) return {};
      if (const SeqData* seq = seq_of(heap, data)) {
        const SliceBounds range = resolve_slice(step, seq->size());
        for (size_t i = range.from; i < range.to; ++i) out.push_back((*seq)[i]);
        return {};
      }
      return type_error(kSliceReadError);
    case Tag::Each:
      if (data.is_nil()) return {};
      if (const SeqData* seq = seq_of(heap, data)) {
        out.insert(out.end(), seq->begin(), seq->end());
        return {};
      }
      if (const VMSet* set = set_of(heap, data)) {
        out.insert(out.end(), set->begin(), set->end());
        return {};
      }
      return type_error(kEachReadError);
    case Tag::Vals:
    case Tag::Keys: {
      const VMMap* map = map_of(heap, data);
      if (!map) return type_error(step.tag == Tag::Vals ? kValsReadError : kKeysReadError);
      for (const auto& entry : *map) out.push_back(step.tag == Tag::Vals ? entry.value : entry.key);
      return {};
    }
    case Tag::When:
    case Tag::First:
    case Tag::Custom: break;
  }
  return {};
}

namespace {

// Pushes the children collect_deep walks, last first, so they pop in order.
void push_children_reversed(const Heap& heap, VMValue v, std::vector<VMValue>& todo) {
  if (!v.is(VMTag::HeapRef)) return;
  if (const SeqData* seq = seq_of(heap, v)) {
    for (size_t i = seq->size(); i-- > 0;) todo.push_back((*seq)[i]);
  } else if (const VMSet* set = set_of(heap, v)) {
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
  if (const VariantInstance* instance = variant_of(heap, node)) return instance->fields.size();
  if (const VMMap* map = map_of(heap, node)) return map->size();
  if (const SeqData* seq = seq_of(heap, node)) return seq->size();
  return 0;
}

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
