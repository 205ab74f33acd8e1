// The natives of maps and sets, and the keyed access (get, contains?, assoc) that also reaches
// sequences and variant instances. Keys entering or leaving a map or set are canonicalised, so a
// key built at run time finds the entry of an equal key written as a literal. Set membership in
// get and contains? is by the language's equality, not by identity (see set_holds_equal).
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "stdlib/args.hpp"
#include "stdlib/collections.hpp"
#include "stdlib/collections_elements.hpp"
#include "stdlib/collections_variants.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// Copies: the callers go on to canonicalise and allocate, and must not hold into the heap.
std::optional<VMMap> map_of(const Heap& heap, VMValue v) {
  const auto* map = heap.get_as<VMMap>(v);
  return map ? std::optional<VMMap>(*map) : std::nullopt;
}
std::optional<VMSet> set_of(const Heap& heap, VMValue v) {
  const auto* set = heap.get_as<VMSet>(v);
  return set ? std::optional<VMSet>(*set) : std::nullopt;
}

VMValue new_map(VM& vm, VMMap map) { return vm.alloc(HeapObject(std::move(map))); }
VMValue new_set(VM& vm, VMSet set) { return vm.alloc(HeapObject(std::move(set))); }

// The position of the field of `instance` that the keyword `key` names under `decl`.
std::optional<size_t> named_field(const VariantDecl& decl, const VariantInstance& instance,
                                  VMValue key) {
  if (!key.is(VMTag::Keyword)) return std::nullopt;
  const std::optional<size_t> at = field_position(decl, key.as_name());
  return at && *at < instance.fields.size() ? at : std::nullopt;
}

// The field of `instance` named by `key`, when its type is known and has one.
std::optional<VMValue> variant_field(const VM& vm, const VariantInstance& instance, VMValue key) {
  const std::optional<VariantDecl> decl = find_variant_decl(vm, instance.tag);
  const std::optional<size_t> at = decl ? named_field(*decl, instance, key) : std::nullopt;
  return at ? std::optional<VMValue>(instance.fields[*at]) : std::nullopt;
}

// assoc on a vector: every key must index an existing element (assoc never appends).
Result<VMValue, VMError> assoc_vector(VM& vm, SeqData seq, std::span<const VMValue> pairs) {
  auto items = seq.elements().transient();
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const int64_t index = LV_TRY(get_int(pairs[i], "vector index must be integer"));
    if (index < 0 || static_cast<uint64_t>(index) >= items.size()) {
      return fail(VMError{VMError::ValueError{"vector index out of bounds"}});
    }
    items.set(static_cast<size_t>(index), pairs[i + 1]);
  }
  return new_sequence(vm, std::move(items).persistent(), seq.kind());
}

// assoc on a variant instance: keyword keys naming a field replace it; other keys are ignored.
Result<VMValue, VMError> assoc_variant(VM& vm, VMValue original, VariantInstance instance,
                                       std::span<const VMValue> pairs) {
  const std::optional<VariantDecl> decl = find_variant_decl(vm, instance.tag);
  if (!decl) return type_error("unknown variant type");
  bool changed = false;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (const std::optional<size_t> at = named_field(*decl, instance, pairs[i])) {
      instance.fields[*at] = pairs[i + 1];
      changed = true;
    }
  }
  if (!changed) return original;
  return VMValue::heap_ref(vm.heap().intern_variant(std::move(instance)));
}

// keys and vals: one column of a map's entries, as a list in the map's iteration order.
template <VMValue MapEntry<VMValue, VMValue>::*Column>
Result<VMValue, VMError> map_column(VM& vm, std::span<const VMValue> args,
                                    std::string_view message) {
  LV_TRY(require_args(args, 1));
  if (args[0].is_nil()) return VMValue();
  const std::optional<VMMap> map = map_of(vm.heap(), args[0]);
  if (!map) return type_error(message);
  auto column = VMVec().transient();
  for (const auto& entry : *map) column.push_back(entry.*Column);
  return new_sequence(vm, std::move(column).persistent(), SeqKind::List);
}

}  // namespace

// ---- lookup -------------------------------------------------------------------------------

Result<VMValue, VMError> native_get(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const VMValue coll = args[0];
  const VMValue key = args[1];
  const VMValue fallback = args.size() > 2 ? args[2] : VMValue();
  const Heap& heap = vm.heap();
  if (const auto* seq = heap.get_as<SeqData>(coll)) {
    if (!key.is(VMTag::Int)) return fallback;
    return element_at(*seq, key.as_int()).value_or(fallback);
  }
  if (const auto* set = heap.get_as<VMSet>(coll)) {
    return set_holds_equal(heap, *set, key) ? key : fallback;
  }
  if (const std::optional<VMMap> map = map_of(heap, coll)) {
    return vm.map_get(*map, key).value_or(fallback);
  }
  if (const auto* instance = heap.get_as<VariantInstance>(coll)) {
    return variant_field(vm, *instance, key).value_or(fallback);
  }
  return fallback;
}

Result<VMValue, VMError> native_contains(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const VMValue coll = args[0];
  const VMValue key = args[1];
  const Heap& heap = vm.heap();
  if (coll.is_nil()) return VMValue::boolean(false);
  if (const auto* seq = heap.get_as<SeqData>(coll)) {
    return VMValue::boolean(key.is(VMTag::Int) && element_at(*seq, key.as_int()));
  }
  if (const auto* set = heap.get_as<VMSet>(coll)) {
    return VMValue::boolean(set_holds_equal(heap, *set, key));
  }
  if (const std::optional<VMMap> map = map_of(heap, coll)) {
    return VMValue::boolean(vm.map_get(*map, key).has_value());
  }
  return type_error("contains? requires a map, set, or vector");
}

Result<VMValue, VMError> native_keys(VM& vm, std::span<const VMValue> args) {
  return map_column<&MapEntry<VMValue, VMValue>::key>(vm, args, "keys requires a map");
}

Result<VMValue, VMError> native_vals(VM& vm, std::span<const VMValue> args) {
  return map_column<&MapEntry<VMValue, VMValue>::value>(vm, args, "vals requires a map");
}

// ---- building and updating ------------------------------------------------------------------

Result<VMValue, VMError> native_hash_map(VM& vm, std::span<const VMValue> args) {
  if (args.size() % 2 != 0) return type_error("hash-map requires even number of arguments");
  auto map = VMMap().transient();
  for (size_t i = 0; i < args.size(); i += 2) map.assoc(vm.canonicalize_key(args[i]), args[i + 1]);
  return new_map(vm, std::move(map).persistent());
}

Result<VMValue, VMError> native_hash_set(VM& vm, std::span<const VMValue> args) {
  return new_set(vm, with_members(vm, VMSet(), args));
}

// A map contributes one [key value] vector per entry; a string one string per character.
Result<VMValue, VMError> native_set(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  const VMValue coll = args[0];
  if (const std::optional<VMSet> set = set_of(vm.heap(), coll)) return new_set(vm, *set);
  if (const std::optional<VMMap> map = map_of(vm.heap(), coll)) {
    // Each pair is interned as it is made, which is what canonicalising it would do anyway.
    auto entries = VMSet().transient();
    for (const auto& [key, value] : *map) {
      const VMValue pair[] = {key, value};
      entries.insert(
          VMValue::heap_ref(vm.intern_seq(SeqData::from_range(SeqKind::Vector, pair))));
    }
    return new_set(vm, std::move(entries).persistent());
  }
  const VMVec members = LV_TRY(elements_or_characters(vm, coll, "seqable required"));
  return new_set(vm, with_members(vm, VMSet(), members));
}

Result<VMValue, VMError> native_assoc(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 3));
  const VMValue coll = args[0];
  const auto pairs = args.subspan(1);  // a trailing key without a value is ignored
  const Heap& heap = vm.heap();
  std::optional<VMMap> map = coll.is_nil() ? VMMap() : map_of(heap, coll);
  if (map) {
    auto updated = map->transient();
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      updated.assoc(vm.canonicalize_key(pairs[i]), pairs[i + 1]);
    }
    return new_map(vm, std::move(updated).persistent());
  }
  if (const auto* seq = heap.get_as<SeqData>(coll); seq && !seq->is_list()) {
    return assoc_vector(vm, *seq, pairs);
  }
  if (const auto* instance = heap.get_as<VariantInstance>(coll)) {
    return assoc_variant(vm, coll, *instance, pairs);
  }
  return type_error("assoc requires a map, vector, or variant");
}

Result<VMValue, VMError> native_dissoc(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const std::optional<VMMap> map = map_of(vm.heap(), args[0]);
  if (!map) return type_error("dissoc requires a map");
  auto updated = map->transient();
  for (const VMValue& key : args.subspan(1)) updated.dissoc(vm.canonicalize_key(key));
  return new_map(vm, std::move(updated).persistent());
}

}  // namespace lv
