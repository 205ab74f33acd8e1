// The one place the collection natives learn about user-defined variant types: the name of an
// instance's type and the field names of its variant, as declared by defdata into the VM's type
// registry. A tag the registry does not know takes each caller's "unknown type" path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vm/value.hpp"

namespace lv {

class VM;

// What the natives read from a variant's declaration.
struct VariantDecl {
  InternKey type_name = 0;
  std::vector<InternKey> field_names;  // of the instance's own variant, in declaration order
};

// The declaration behind a variant tag (type identifier in bits 8 to 23, variant position in
// bits 0 to 7), or nothing when the type identifier is unknown.
std::optional<VariantDecl> find_variant_decl(const VM& vm, uint32_t tag);

// The position of the field called `name` (the last one when a declaration repeats a name), or
// nothing when the variant has no such field.
std::optional<size_t> field_position(const VariantDecl& decl, InternKey name);

}  // namespace lv
