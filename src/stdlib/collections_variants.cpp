#include "stdlib/collections_variants.hpp"

namespace lv {

// No type registry exists yet, so there is nothing to look the identifier up in.
std::optional<VariantDecl> find_variant_decl(const VM&, uint32_t) { return std::nullopt; }

std::optional<size_t> field_position(const VariantDecl& decl, InternKey name) {
  for (size_t i = decl.field_names.size(); i > 0; --i) {
    if (decl.field_names[i - 1] == name) return i - 1;
  }
  return std::nullopt;
}

}  // namespace lv
