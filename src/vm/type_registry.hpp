// The types declared by defdata, owned by the VM. A type's identifier is its position here and
// never changes; declaring a name again appends a new type and points the name at it, so instances
// of the old declaration keep a tag that still resolves (to the old declaration). The registry
// only grows. A variant's tag packs its type identifier above its position in the type (a byte).
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vm/heap_object.hpp"
#include "vm/value.hpp"

namespace lv {

class Heap;

using TypeId = uint16_t;

// Tags, variant patterns and MakeVariant carry the type identifier in 16 bits...
inline constexpr size_t kMaxTypes = size_t{1} << 16;
// ...and the variant's position in one byte.
inline constexpr size_t kMaxVariants = 256;
// A variant's fields are its constructor's parameters, and a call carries at most 255 arguments.
inline constexpr size_t kMaxFields = 255;

constexpr uint32_t variant_tag(TypeId type, uint8_t position) noexcept {
  return uint32_t{type} << 8 | position;
}

struct VariantDef {
  InternKey name = 0;
  std::vector<InternKey> field_names;                   // in declaration order
  absl::flat_hash_map<InternKey, uint8_t> field_index;  // a repeated name keeps its last position
  std::optional<HeapKey> singleton_key;                 // the shared instance of a fieldless one
};

struct TypeDef {
  InternKey name = 0;
  std::vector<VariantDef> variants;  // in declaration order
};

// A variant as the compiler sees it: enough to build its instances and to recognise (Name p...)
// as a pattern taking it apart.
struct VariantConstructor {
  TypeId type_id = 0;
  uint8_t variant_idx = 0;
  uint8_t field_count = 0;
};
// Interned variant name -> its constructor; a later declaration of the name replaces it.
using VariantConstructors = absl::flat_hash_map<InternKey, VariantConstructor>;

class TypeRegistry {
 public:
  // Appends a type and points `name` at it. Each variant without fields gets its shared instance,
  // allocated in `heap` without collecting. None, registering nothing, once kMaxTypes types
  // exist. The caller has kept the variant and field counts within kMaxVariants and kMaxFields.
  std::optional<TypeId> register_type(Heap& heap, InternKey name, std::vector<VariantDef> variants);

  const TypeDef* get(TypeId id) const noexcept {
    return id < types_.size() ? &types_[id] : nullptr;
  }
  // The type the name was declared as last.
  std::optional<std::pair<TypeId, const TypeDef*>> get_by_name(InternKey name) const;
  size_t type_count() const noexcept { return types_.size(); }

  // The declaration behind a variant tag, and its type's; nulls when the tag names no registered
  // variant.
  struct Found {
    const TypeDef* type = nullptr;
    const VariantDef* variant = nullptr;
  };
  Found find(uint32_t tag) const noexcept;
  // MakeVariant's pops: the field count of variant `position` of type `id`, if it exists.
  std::optional<uint32_t> field_count(TypeId id, uint8_t position) const noexcept;

  // Every variant name with its latest declaration: what iterating all variants of all types in
  // registry order would give, kept as types are registered so that a compiler, made for every
  // top-level form, copies one entry per name instead of walking every type ever declared.
  const VariantConstructors& constructors() const noexcept { return constructors_; }
  // The shared instances of the variants without fields: collection roots for the VM's lifetime.
  std::span<const HeapKey> singleton_keys() const noexcept { return singletons_; }

 private:
  std::vector<TypeDef> types_;
  absl::flat_hash_map<InternKey, TypeId> name_to_id_;
  VariantConstructors constructors_;
  std::vector<HeapKey> singletons_;
};

// The value of the field called `field` in `instance`, and its position; none when the instance's
// variant is not registered or declares no such field.
std::optional<std::pair<VMValue, uint8_t>> variant_field_lookup(const TypeRegistry& types,
                                                                 const VariantInstance& instance,
                                                                 InternKey field);

}  // namespace lv
