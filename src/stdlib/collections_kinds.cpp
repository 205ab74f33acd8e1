// The kind predicates and `type`. Both answer from one classification of a value, so a
// predicate and the keyword `type` gives can never disagree about what a value is.
#include <cstdint>
#include <string_view>
#include <variant>

#include "stdlib/args.hpp"
#include "stdlib/collections.hpp"
#include "stdlib/collections_variants.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// What a value is, as far as the language can tell: lists and vectors apart, natives and
// closures together (both are functions), and a reference to a freed object as Unknown.
enum class RuntimeKind : uint8_t {
  Nil,
  Bool,
  Int,
  Float,
  Ratio,
  Symbol,
  Keyword,
  Fn,
  String,
  List,
  Vector,
  Set,
  Map,
  ClosureTemplate,
  Continuation,
  Atom,
  Optic,
  KeyBox,
  Regex,
  Effect,
  Variant,
  NativeState,
  // Unknown covers a HeapRef whose object the heap no longer holds, and any tag or object kind
  // that the switches below do not list; `type` then answers with the keyword unknown.
  Unknown,
};

// Each object kind maps to exactly one runtime kind, with two exceptions: a sequence splits into
// List or Vector by is_list, and a closure joins native functions under Fn.
RuntimeKind object_kind(const HeapObject& obj) {
  switch (kind_of(obj)) {
    case ObjectKind::String:
      return RuntimeKind::String;
    case ObjectKind::Seq:
      // kind_of has just reported Seq, so SeqData is the alternative that std::get reads here.
      return std::get<SeqData>(obj).is_list() ? RuntimeKind::List : RuntimeKind::Vector;
    case ObjectKind::Set:
      return RuntimeKind::Set;
    case ObjectKind::Map:
      return RuntimeKind::Map;
    case ObjectKind::Closure:
      return RuntimeKind::Fn;
    case ObjectKind::ClosureTemplate:
      return RuntimeKind::ClosureTemplate;
    case ObjectKind::Continuation:
      return RuntimeKind::Continuation;
    case ObjectKind::Atom:
      return RuntimeKind::Atom;
    case ObjectKind::Optic:
      return RuntimeKind::Optic;
    case ObjectKind::KeyBox:
      return RuntimeKind::KeyBox;
    case ObjectKind::Regex:
      return RuntimeKind::Regex;
    case ObjectKind::Effect:
      return RuntimeKind::Effect;
    case ObjectKind::Variant:
      return RuntimeKind::Variant;
    case ObjectKind::NativeState:
      return RuntimeKind::NativeState;
  }
  // Reached only when kind_of returns a value outside the enumerators listed above.
  return RuntimeKind::Unknown;
}

// Immediate tags answer without touching the heap. Only a HeapRef looks up its object, and a key
// the heap cannot find gives Unknown instead of an error.
RuntimeKind value_kind(const Heap& heap, VMValue v) {
  switch (v.tag()) {
    case VMTag::Nil:
      return RuntimeKind::Nil;
    case VMTag::Bool:
      return RuntimeKind::Bool;
    case VMTag::Int:
      return RuntimeKind::Int;
    case VMTag::Float:
      return RuntimeKind::Float;
    case VMTag::Ratio:
      return RuntimeKind::Ratio;
    case VMTag::Symbol:
      return RuntimeKind::Symbol;
    case VMTag::Keyword:
      return RuntimeKind::Keyword;
    // A native shares Fn with closures, so fn? is true for both and `type` names both fn.
    case VMTag::NativeFn:
      return RuntimeKind::Fn;
    case VMTag::HeapRef: {
      // A null object here is the freed reference that the enum comment describes.
      const HeapObject* obj = heap.get(v.as_key());
      return obj ? object_kind(*obj) : RuntimeKind::Unknown;
    }
  }
  return RuntimeKind::Unknown;
}

// The name of the keyword `type` answers for a kind.
std::string_view kind_name(RuntimeKind kind) {
  // Each kind's name becomes the keyword that `type` returns. For example, a closure and a native
  // both give fn, and a list and a vector give list and vector.
  switch (kind) {
    case RuntimeKind::Nil:
      return "nil";
    case RuntimeKind::Bool:
      return "bool";
    case RuntimeKind::Int:
      return "int";
    case RuntimeKind::Float:
      return "float";
    case RuntimeKind::Ratio:
      return "ratio";
    case RuntimeKind::Symbol:
      return "symbol";
    case RuntimeKind::Keyword:
      return "keyword";
    case RuntimeKind::Fn:
      return "fn";
    case RuntimeKind::String:
      return "string";
    case RuntimeKind::List:
      return "list";
    case RuntimeKind::Vector:
      return "vector";
    case RuntimeKind::Set:
      return "set";
    case RuntimeKind::Map:
      return "map";
    case RuntimeKind::ClosureTemplate:
      return "closure-template";
    case RuntimeKind::Continuation:
      return "continuation";
    case RuntimeKind::Atom:
      return "atom";
    case RuntimeKind::Optic:
      return "optic";
    case RuntimeKind::KeyBox:
      return "keybox";
    case RuntimeKind::Regex:
      return "regex";
    case RuntimeKind::Effect:
      return "effect";
    case RuntimeKind::Variant:
      return "variant";
    case RuntimeKind::NativeState:
      return "native-state";
    case RuntimeKind::Unknown:
      return "unknown";
  }
  // Reached only for a kind value outside the listed enumerators, which keeps the result the same
  // as for Unknown.
  return "unknown";
}

// True when the first argument is of one of `Kinds`; false when there is no argument.
template <RuntimeKind... Kinds>
Result<VMValue, VMError> is_kind(VM& vm, std::span<const VMValue> args) {
  // A missing argument answers false rather than failing, and any arguments after the first are
  // ignored.
  if (args.empty()) return VMValue::boolean(false);
  const RuntimeKind kind = value_kind(vm.heap(), args[0]);
  // This is a fold over the pack. For coll?'s pack <Nil, List, Vector, Map, Set>, a vector
  // evaluates false || false || true || false || false, which is true.
  return VMValue::boolean(((kind == Kinds) || ...));
}

}  // namespace

// ---- predicates -----------------------------------------------------------------------------

Result<VMValue, VMError> native_is_nil(VM& vm, std::span<const VMValue> args) {
  return is_kind<RuntimeKind::Nil>(vm, args);
}
Result<VMValue, VMError> native_is_keyword(VM& vm, std::span<const VMValue> args) {
  return is_kind<RuntimeKind::Keyword>(vm, args);
}
Result<VMValue, VMError> native_is_symbol(VM& vm, std::span<const VMValue> args) {
  return is_kind<RuntimeKind::Symbol>(vm, args);
}
Result<VMValue, VMError> native_is_fn(VM& vm, std::span<const VMValue> args) {
  return is_kind<RuntimeKind::Fn>(vm, args);
}
Result<VMValue, VMError> native_is_list(VM& vm, std::span<const VMValue> args) {
  // The same body answers for list? and seq?, so under either name a vector answers false.
  return is_kind<RuntimeKind::List>(vm, args);
}
Result<VMValue, VMError> native_is_vector(VM& vm, std::span<const VMValue> args) {
  return is_kind<RuntimeKind::Vector>(vm, args);
}
Result<VMValue, VMError> native_is_map(VM& vm, std::span<const VMValue> args) {
  return is_kind<RuntimeKind::Map>(vm, args);
}
Result<VMValue, VMError> native_is_set(VM& vm, std::span<const VMValue> args) {
  return is_kind<RuntimeKind::Set>(vm, args);
}
// nil counts as a collection here, in line with the natives that read nil as empty. Strings, atoms
// and variant instances do not count.
Result<VMValue, VMError> native_is_coll(VM& vm, std::span<const VMValue> args) {
  return is_kind<RuntimeKind::Nil, RuntimeKind::List, RuntimeKind::Vector, RuntimeKind::Map,
                 RuntimeKind::Set>(vm, args);
}

// ---- type ---------------------------------------------------------------------------------

// A variant instance answers with its type's name when the type is known.
Result<VMValue, VMError> native_type(VM& vm, std::span<const VMValue> args) {
  // Unlike the predicates, `type` needs exactly one argument and fails without it.
  LV_TRY(require_exact_args(args, 1));
  const RuntimeKind kind = value_kind(vm.heap(), args[0]);
  if (kind == RuntimeKind::Variant) {
    // value_kind answered Variant only after finding a live object of that kind, so get_as cannot
    // return null here.
    const uint32_t tag = vm.heap().get_as<VariantInstance>(args[0])->tag;
    // An instance whose tag has no known declaration falls through to the generic keyword variant.
    if (const std::optional<VariantDecl> decl = find_variant_decl(vm, tag)) {
      return VMValue::keyword(decl->type_name);
    }
  }
  // The kind name is interned to become the keyword's name; for example, 3 answers the keyword int
  // and 3.0 answers float.
  return VMValue::keyword(vm.intern(kind_name(kind)));
}

}  // namespace lv
