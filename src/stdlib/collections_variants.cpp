/*
 * Reads a variant tag's type name and field names from the VM's type registry, and finds a field's
 * position by scanning those names.
 */
#include "stdlib/collections_variants.hpp"

#include "vm/vm.hpp"

namespace lv {

std::optional<VariantDecl> find_variant_decl(const VM& vm, uint32_t tag) {
  const TypeRegistry::Found found = vm.type_registry().find(tag);
  if (found.variant == nullptr) return std::nullopt;
  return VariantDecl{found.type->name, found.variant->field_names};
}

std::optional<size_t> field_position(const VariantDecl& decl, InternKey name) {
  // Counting down from the size, then indexing with i - 1, lets the loop end at zero without
  // wrapping when the list is empty.
  for (size_t i = decl.field_names.size(); i > 0; --i) {
    if (decl.field_names[i - 1] == name) return i - 1;
  }
  return std::nullopt;
}

}  // namespace lv
