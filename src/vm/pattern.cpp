// The pattern matcher. Heap objects are copied out of their cells (cheap for the persistent
// collections: a root pointer) before anything is allocated, since an allocation may move the
// cell table. Recursion follows the pattern, whose depth the reader bounds, never the value.
#include "vm/pattern.hpp"

#include <absl/container/inlined_vector.h>

#include "common/utf8.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

using Elements = absl::InlinedVector<VMValue, 8>;

// Writes `value` into the slot only when the slot lies inside `locals`; an out-of-range slot drops
// the binding rather than failing the match.
void bind(std::span<VMValue> locals, uint8_t slot, VMValue value) {
  if (slot < locals.size()) locals[slot] = value;
}

// Walks one compiled pattern against one value. Literal values, map keys and map defaults are read
// from the constants of prototype `proto_idx_`. Bindings go straight into `locals_` as they are
// met, so a match that later fails can leave earlier slots written.
class Matcher {
 public:
  Matcher(VM& vm, uint32_t proto_idx, std::span<VMValue> locals)
      : vm_(vm), proto_idx_(proto_idx), locals_(locals) {}

  // Chooses the `match_node` overload for the pattern's node kind. Sub-patterns come back through
  // here, so recursion follows the pattern's shape.
  Result<bool, VMError> match(const CompiledPattern& pattern, VMValue value) {
    return std::visit([&](const auto& node) { return match_node(node, value); }, pattern.node);
  }

 private:
  VMValue constant(uint16_t index) const { return vm_.prototype(proto_idx_).constants[index]; }

  Result<bool, VMError> match_node(const BindPattern& p, VMValue value) {
    bind(locals_, p.slot, value);
    return true;
  }
  Result<bool, VMError> match_node(const WildcardPattern&, VMValue) { return true; }
  Result<bool, VMError> match_node(const LiteralPattern& p, VMValue value) {
    return vm_.heap().language_equal(constant(p.const_idx), value);
  }

  // Nil is a plain non-match, while any other value that is neither a sequence nor a string is an
  // error. The length is checked before anything is allocated. Every element is gathered before
  // any sub-pattern runs, and `as_slot` is bound only once all of them have matched.
  Result<bool, VMError> match_node(const SequentialPattern& p, VMValue value) {
    if (value.is(VMTag::Nil)) return false;
    const size_t required = p.required.size();
    Elements elements;
    std::optional<VMValue> rest;
    if (const SeqData* seq = vm_.heap().get_as<SeqData>(value)) {
      const SeqData copy = *seq;  // the cell may move while we allocate
      if (!fits(copy.size(), required, p)) return false;
      for (size_t i = 0; i < required; ++i) elements.push_back(copy[i]);
      if (p.rest) {
        // The tail becomes a fresh list whatever kind the sequence was. For example, vector [1 2
        // 3] with one required element gives the rest (2 3); an exact-length vector gives an empty
        // list.
        rest = vm_.alloc(HeapObject(copy.slice(required, copy.size()).as_kind(SeqKind::List)));
      }
    } else if (const std::string* text = vm_.heap().get_as<std::string>(value)) {
      const std::string copy = *text;
      if (!fits(utf8_length(copy), required, p)) return false;
      Elements tail;
      // Splits the string into one string per UTF-8 code point. For example, "héllo" with two
      // required elements gives "h" and "é", and a rest of ("l" "l" "o").
      for (size_t pos = 0; pos < copy.size();) {
        const size_t len = decode_utf8(copy, pos).len;
        const VMValue character = vm_.alloc_string_constant(copy.substr(pos, len));
        (elements.size() < required ? elements : tail).push_back(character);
        pos += len;
      }
      if (p.rest) rest = vm_.make_list(tail);
    } else {
      return fail(VMError(VMError::TypeError{"expected sequential"}));
    }
    // Sub-patterns run left to right, and the first one that fails ends the match as false.
    for (size_t i = 0; i < required; ++i) {
      if (!LV_TRY(match(p.required[i], elements[i]))) return false;
    }
    if (p.rest && !LV_TRY(match(*p.rest, *rest))) return false;
    if (p.as_slot) bind(locals_, *p.as_slot, value);
    return true;
  }

  // With a rest pattern the value needs at least `required` elements, otherwise exactly that many.
  // For example, required 2 and count 3 fits only when there is a rest pattern.
  static bool fits(size_t count, size_t required, const SequentialPattern& p) {
    return p.rest ? count >= required : count == required;
  }

  // Only maps are accepted here. A key missing from the map takes its default constant, or nil,
  // and that value is still matched, so a bind pattern on a missing key binds nil.
  Result<bool, VMError> match_node(const AssociativePattern& p, VMValue value) {
    if (value.is(VMTag::Nil)) return false;
    const VMMap* found_map = vm_.heap().get_as<VMMap>(value);
    if (!found_map) return fail(VMError(VMError::TypeError{"expected map"}));
    const VMMap map = *found_map;
    for (const auto& [key_idx, sub] : p.keys) {
      // Pattern keys are constants of their own; the map is keyed by canonical values.
      std::optional<VMValue> entry = vm_.map_get(map, constant(key_idx));
      if (!entry) entry = default_for(p, key_idx);
      if (!LV_TRY(match(sub, *entry))) return false;
    }
    if (p.as_slot) bind(locals_, *p.as_slot, value);
    return true;
  }

  // A linear scan of the defaults; the first entry for this key wins.
  VMValue default_for(const AssociativePattern& p, uint16_t key_idx) const {
    for (const auto& [key, fallback] : p.defaults) {
      if (key == key_idx) return constant(fallback);
    }
    return VMValue::nil();
  }

  // The tag combines the type id and the variant index, for example type 3, variant 2 gives 770. A
  // value of the wrong kind, tag or field count is a non-match, not an error. The fields are
  // copied out before recursing.
  Result<bool, VMError> match_node(const VariantPattern& p, VMValue value) {
    const VariantInstance* instance = vm_.heap().get_as<VariantInstance>(value);
    const uint32_t tag = uint32_t{p.type_id} * 256 + p.variant_idx;
    if (!instance || instance->tag != tag || instance->fields.size() != p.field_patterns.size()) {
      return false;
    }
    const Elements fields(instance->fields.begin(), instance->fields.end());
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!LV_TRY(match(p.field_patterns[i], fields[i]))) return false;
    }
    return true;
  }

  VM& vm_;
  uint32_t proto_idx_;
  std::span<VMValue> locals_;
};

}  // namespace

Result<bool, VMError> match_pattern_with_idx(VM& vm, uint32_t proto_idx,
                                             const CompiledPattern& pattern, VMValue value,
                                             std::span<VMValue> locals) {
  return Matcher(vm, proto_idx, locals).match(pattern, value);
}

// `fixed` is n-1 for a variadic clause. For example, with 3 patterns and 5 arguments, arguments 0
// and 1 go to the first two patterns and a list of arguments 2 to 4 goes to the last. With fewer
// arguments than fixed patterns, the loop stops at the arguments and the rest list is empty.
Result<bool, VMError> bind_pattern_args_for_clause(VM& vm, const ClauseInfo& clause,
                                                   std::span<const VMValue> args,
                                                   std::span<VMValue> locals) {
  Matcher matcher(vm, clause.proto_idx, locals);
  const size_t n = clause.patterns.size();
  const size_t fixed = clause.is_variadic && n > 0 ? n - 1 : n;
  for (size_t i = 0; i < fixed && i < args.size(); ++i) {
    if (!LV_TRY(matcher.match(clause.patterns[i], args[i]))) return false;
  }
  if (clause.is_variadic && n > 0) {
    const VMValue rest = vm.make_list(args.subspan(std::min(fixed, args.size())));
    return matcher.match(clause.patterns[n - 1], rest);
  }
  return true;
}

}  // namespace lv
