/*
 * Keeps defdata types in a registry that only grows. register_type gives each type its position as
 * identifier, interns one shared instance per fieldless variant, and points the name and
 * constructor maps at the newest declaration. find turns a variant tag back into its declarations,
 * and field_count and variant_field_lookup both go through it.
 */
#include "vm/type_registry.hpp"

#include "vm/heap.hpp"

namespace lv {

std::optional<TypeId> TypeRegistry::register_type(Heap& heap, InternKey name,
                                                  std::vector<VariantDef> variants) {
  // With kMaxTypes at 65536, every identifier up to 65535 fits a TypeId, and a full registry
  // registers nothing.
  if (types_.size() >= kMaxTypes) return std::nullopt;
  // The identifier is the position push_back will give the type, so it must be read before the
  // append below.
  const auto id = static_cast<TypeId>(types_.size());
  for (size_t i = 0; i < variants.size(); ++i) {
    VariantDef& variant = variants[i];
    const auto position = static_cast<uint8_t>(i);
    if (variant.field_names.empty()) {
      // Interned, so the instance is already canonical when it becomes a map key or set member.
      variant.singleton_key = heap.intern_variant(VariantInstance{variant_tag(id, position), {}});
      singletons_.push_back(*variant.singleton_key);
    }
    // insert_or_assign lets a later declaration of a variant name replace the earlier constructor.
    constructors_.insert_or_assign(
        variant.name,
        VariantConstructor{id, position, static_cast<uint8_t>(variant.field_names.size())});
  }
  name_to_id_.insert_or_assign(name, id);
  types_.push_back(TypeDef{name, std::move(variants)});
  return id;
}

std::optional<std::pair<TypeId, const TypeDef*>> TypeRegistry::get_by_name(InternKey name) const {
  const auto it = name_to_id_.find(name);
  if (it == name_to_id_.end()) return std::nullopt;
  return std::pair{it->second, &types_[it->second]};
}

TypeRegistry::Found TypeRegistry::find(uint32_t tag) const noexcept {
  // Example: tag 0x0302 names variant position 2 of type 3.
  const uint32_t id = tag >> 8;
  // Both bounds checks make an unknown tag return nulls instead of indexing out of range.
  if (id >= types_.size()) return {};
  const TypeDef& type = types_[id];
  const uint32_t position = tag & 0xFF;
  if (position >= type.variants.size()) return {};
  return {&type, &type.variants[position]};
}

std::optional<uint32_t> TypeRegistry::field_count(TypeId id, uint8_t position) const noexcept {
  const VariantDef* variant = find(variant_tag(id, position)).variant;
  if (variant == nullptr) return std::nullopt;
  return static_cast<uint32_t>(variant->field_names.size());
}

std::optional<std::pair<VMValue, uint8_t>> variant_field_lookup(const TypeRegistry& types,
                                                                 const VariantInstance& instance,
                                                                 InternKey field) {
  const VariantDef* variant = types.find(instance.tag).variant;
  if (variant == nullptr) return std::nullopt;
  const auto at = variant->field_index.find(field);
  // An instance always has its declaration's field count; the check keeps a stray one harmless.
  if (at == variant->field_index.end() || at->second >= instance.fields.size()) return std::nullopt;
  return std::pair{instance.fields[at->second], at->second};
}

}  // namespace lv
