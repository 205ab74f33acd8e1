// The macro check of cacheable forms: an explicit stack, so a deeply nested form costs heap.
#include "runtime/form_cache.hpp"

#include <absl/container/inlined_vector.h>

namespace lv {

bool names_no_macro(const Value& form, const Interner& interner,
                    const absl::flat_hash_map<InternKey, HeapKey>& macros) {
  // With no macros there is nothing to match, so the walk is skipped.
  if (macros.empty()) return true;
  // The stack holds pointers into `form`, which must stay unchanged during the walk; the first 32
  // entries need no heap allocation.
  absl::InlinedVector<const Value*, 32> pending{&form};
  while (!pending.empty()) {
    // Metadata wrappers are unwrapped first, so a symbol carrying metadata is still checked.
    const Value& v = pending.back()->unwrap_meta();
    pending.pop_back();
    switch (v.kind()) {
      case ValueKind::Symbol: {
        // A name absent from the interner cannot be a macro key, so the failed lookup counts as no
        // match.
        const std::optional<uint32_t> key = interner.lookup(*v.as_symbol().name);
        // The first macro name found ends the walk; the order of visiting is depth-first, last
        // child first.
        if (key && macros.contains(*key)) return false;
        break;
      }
      case ValueKind::List:
        for (const Value& item : v.as_list().items()) pending.push_back(&item);
        break;
      case ValueKind::Vector:
        for (const Value& item : v.as_vector()) pending.push_back(&item);
        break;
      case ValueKind::Map:
        // Both keys and values are pushed, so a macro name used as a map key also counts.
        for (const auto& entry : v.as_map()) {
          pending.push_back(&entry.key);
          pending.push_back(&entry.value);
        }
        break;
      case ValueKind::Set:
        for (const Value& item : v.as_set()) pending.push_back(&item);
        break;
      // These kinds push nothing; only the four collection kinds above lead deeper.
      case ValueKind::Nil:
      case ValueKind::Bool:
      case ValueKind::Int:
      case ValueKind::Ratio:
      case ValueKind::Float:
      case ValueKind::String:
      case ValueKind::Keyword:
      case ValueKind::NativeFn:
      case ValueKind::Meta:
      case ValueKind::Optic:
      case ValueKind::Regex:
      case ValueKind::Effect:
      case ValueKind::Atom: break;
    }
  }
  return true;
}

}  // namespace lv
