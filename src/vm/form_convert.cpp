// Form <-> value conversions. One walk over forms serves both heaps; what differs (where objects
// are allocated, how map keys are made canonical) is a small allocator policy. Every walk is
// bounded by the reader's nesting limit: values built at run time (macro results) can be nested
// arbitrarily deep and must not exhaust the native stack.
#include "vm/form_convert.hpp"

#include <memory>
#include <string>
#include <utility>

#include "reader/reader.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

// Deep enough for every form the reader can produce (its own limit), shallow enough for the stack.
constexpr size_t kMaxConversionDepth = kMaxReaderDepth;

// ---- reader form -> VMValue ------------------------------------------------------------------

// Allocation into the compiler's heap. Compound constants are interned, which also makes them
// canonical as map keys and set elements.
class CompilerHeapAlloc {
 public:
  // Keeps references only, so the heap and interner must outlive the allocator; value_to_constant
  // builds one on its stack for a single walk.
  CompilerHeapAlloc(Heap& heap, Interner& interner) : heap_(heap), interner_(interner) {}
  InternKey intern(std::string_view text) { return interner_.intern(text); }
  // Strings go through the heap's intern_string, and seqs, maps and sets through its
  // intern_*_constant calls, while a regex is inserted with insert_constant, with no interning.
  VMValue string(const std::string& text) { return VMValue::heap_ref(heap_.intern_string(text)); }
  VMValue regex(const std::shared_ptr<const Regex>& re) {
    return VMValue::heap_ref(
        heap_.insert_constant(HeapObject(std::in_place_type<std::shared_ptr<const Regex>>, re)));
  }
  VMValue seq(SeqData seq) { return VMValue::heap_ref(heap_.intern_seq_constant(std::move(seq))); }
  VMValue map(VMMap map) { return VMValue::heap_ref(heap_.intern_map_constant(std::move(map))); }
  VMValue set(VMSet set) { return VMValue::heap_ref(heap_.intern_set_constant(std::move(set))); }
  // Returns the key untouched: a compound key reaching here was already made by seq, map or set
  // above and so is interned in this heap.
  VMValue key(VMValue key) { return key; }

 private:
  Heap& heap_;
  Interner& interner_;
};

// Allocation into the running VM's heap, with collection held off by the caller.
class VmHeapAlloc {
 public:
  // Holds the VM by reference; value_to_vm_constant keeps a GcInhibit alive for the whole walk
  // that uses it.
  explicit VmHeapAlloc(VM& vm) : vm_(vm) {}
  InternKey intern(std::string_view text) { return vm_.intern(text); }
  VMValue string(const std::string& text) { return vm_.alloc_string_constant(text); }
  VMValue regex(const std::shared_ptr<const Regex>& re) {
    return vm_.alloc(HeapObject(std::in_place_type<std::shared_ptr<const Regex>>, re));
  }
  VMValue seq(SeqData seq) { return VMValue::heap_ref(vm_.intern_seq(std::move(seq))); }
  VMValue map(VMMap map) { return VMValue::heap_ref(vm_.intern_map(std::move(map))); }
  VMValue set(VMSet set) { return VMValue::heap_ref(vm_.intern_set(std::move(set))); }
  // Applied by the walker to every map key and set member before it is stored, so keys built in
  // the VM heap go through the VM's canonicalize_key.
  VMValue key(VMValue key) { return vm_.canonicalize_key(key); }

 private:
  VM& vm_;
};

// Walks a form; the collection cases and the leaves are out of line so that the frames on the
// recursion path hold only what one level needs.
template <class Alloc>
class FormConverter {
 public:
  explicit FormConverter(Alloc& alloc) : alloc_(alloc) {}

  // Depth starts at 0 at the root and grows by one per nested collection; a form is refused once
  // depth exceeds kMaxConversionDepth. Only the four collection kinds recurse; every other kind
  // falls through to leaf. Each kind is listed with no default, so a new ValueKind must be sorted
  // into one group here and again in leaf.
  Result<VMValue, FormError> convert(const Value& form, size_t depth) {
    if (depth > kMaxConversionDepth) return too_deep();
    // Metadata wrappers are stripped before dispatch, so the converted value keeps no metadata,
    // and Meta is never seen as a kind below.
    const Value& v = form.unwrap_meta();
    switch (v.kind()) {
      case ValueKind::List:
        return sequence(v.as_list().items(), SeqKind::List, depth);
      case ValueKind::Vector:
        return sequence(v.as_vector(), SeqKind::Vector, depth);
      case ValueKind::Map:
        return map(v.as_map(), depth);
      case ValueKind::Set:
        return set(v.as_set(), depth);
      case ValueKind::Nil:
      case ValueKind::Bool:
      case ValueKind::Int:
      case ValueKind::Float:
      case ValueKind::Ratio:
      case ValueKind::String:
      case ValueKind::Symbol:
      case ValueKind::Keyword:
      case ValueKind::Regex:
      case ValueKind::Meta:  // unwrapped above
      case ValueKind::NativeFn:
      case ValueKind::Optic:
      case ValueKind::Effect:
      case ValueKind::Atom:
        break;
    }
    return leaf(v);
  }

 private:
  [[gnu::noinline]] Result<VMValue, FormError> sequence(const ValueVec& items, SeqKind kind,
                                                           size_t depth) {
    // Elements are converted left to right into a transient vector; the first failing element
    // returns its error through LV_TRY, and the partly built vector is dropped. For [1 [2]] the
    // outer vector is walked at depth 0, the inner at depth 1 and the 2 at depth 2.
    auto elements = VMVec().transient();
    for (const Value& item : items) elements.push_back(LV_TRY(convert(item, depth + 1)));
    return alloc_.seq(SeqData::of(kind, std::move(elements).persistent()));
  }

  [[gnu::noinline]] Result<VMValue, FormError> map(const ValueMap& map, size_t depth) {
    auto entries = VMMap().transient();
    for (const auto& entry : map) {
      // The key is converted and passed through the allocator's key policy before its value is
      // converted, so a key error is reported ahead of any error in its value.
      const VMValue key = alloc_.key(LV_TRY(convert(entry.key, depth + 1)));
      entries.assoc(key, LV_TRY(convert(entry.value, depth + 1)));
    }
    return alloc_.map(std::move(entries).persistent());
  }

  [[gnu::noinline]] Result<VMValue, FormError> set(const ValueSet& set, size_t depth) {
    auto members = VMSet().transient();
    // Each member is converted, then canonicalized by the allocator, before insertion.
    for (const Value& member : set) members.insert(alloc_.key(LV_TRY(convert(member, depth + 1))));
    return alloc_.set(std::move(members).persistent());
  }

  // Only scalars, strings, symbols, keywords and regexes become values. Symbols and keywords are
  // interned by their full "ns/name" text, which split_name later takes apart; native functions,
  // optics, effects and atoms end in a CannotQuote error.
  [[gnu::noinline]] Result<VMValue, FormError> leaf(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Nil:
        return VMValue::nil();
      case ValueKind::Bool:
        return VMValue::boolean(v.as_bool());
      case ValueKind::Int:
        return VMValue::integer(v.as_int());
      case ValueKind::Float:
        return VMValue::floating(v.as_float());
      case ValueKind::Ratio:
        return VMValue::ratio(v.as_ratio().numer, v.as_ratio().denom);
      case ValueKind::String:
        return alloc_.string(v.as_string());
      case ValueKind::Symbol:
        return VMValue::symbol(alloc_.intern(v.as_symbol().full_text()));
      case ValueKind::Keyword:
        return VMValue::keyword(alloc_.intern(v.as_keyword().full_text()));
      case ValueKind::Regex:
        return alloc_.regex(v.as_regex());
      case ValueKind::List:
      case ValueKind::Vector:
      case ValueKind::Map:
      case ValueKind::Set:
      case ValueKind::Meta:
      case ValueKind::NativeFn:
      case ValueKind::Optic:
      case ValueKind::Effect:
      case ValueKind::Atom:
        break;
    }
    return fail(FormError{FormError::Kind::CannotQuote, "cannot quote this value"});
  }

  // Static because it needs no allocator; kept out of line with the other cold paths.
  [[gnu::noinline]] static Result<VMValue, FormError> too_deep() {
    return fail(FormError{FormError::Kind::TooDeep, "quoted form nested too deeply"});
  }

  Alloc& alloc_;
};

// ---- VMValue -> reader form ------------------------------------------------------------------

// "ns/name" splits at the first "/"; "/" alone is the name "/".
template <Value (*Make)(std::string_view, Text)>
Value split_name(std::string_view text) {
  // Examples: "a.b/c" gives name "c" in namespace "a.b"; "a/b/c" gives namespace "a" and name
  // "b/c"; "c" and "/" give a name with a null namespace.
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || text == "/") return Make(text, nullptr);
  return Make(text.substr(slash + 1), make_text(text.substr(0, slash)));
}

// Plain functions so they can be template arguments matching Value (*)(std::string_view, Text).
Value make_symbol(std::string_view name, Text ns) { return Value::symbol(name, std::move(ns)); }
Value make_keyword(std::string_view name, Text ns) { return Value::keyword(name, std::move(ns)); }

class FormRebuilder {
 public:
  // Reads the heap and interner only; nothing is allocated in the VM heap while rebuilding forms.
  FormRebuilder(const Heap& heap, const Interner& interner) : heap_(heap), interner_(interner) {}

  // Only heap references can nest, so the depth check sits in object() and immediates skip it.
  Result<Value, FormError> value(const VMValue& v, size_t depth) {
    if (v.is(VMTag::HeapRef)) return object(v.as_key(), depth);
    return immediate(v);
  }

  // A KeyBox is unwrapped at depth + 1, so a boxed key uses one nesting level of its own even
  // though no collection is built for it.
  Result<Value, FormError> object(HeapKey key, size_t depth) {
    if (depth > kMaxConversionDepth) return error("value nested too deeply");
    // Probed rather than read: a stale key (an engine bug) is reported, not followed.
    const HeapObject* obj = heap_.try_get(key);
    if (!obj) return error("invalid heap reference");
    switch (kind_of(*obj)) {
      case ObjectKind::Seq:
        return sequence(std::get<SeqData>(*obj), depth);
      case ObjectKind::Map:
        return map(std::get<VMMap>(*obj), depth);
      case ObjectKind::Set:
        return set(std::get<VMSet>(*obj), depth);
      case ObjectKind::KeyBox:
        return value(std::get<KeyBox>(*obj).value, depth + 1);
      case ObjectKind::String:
      case ObjectKind::Regex:
      case ObjectKind::Closure:
      case ObjectKind::ClosureTemplate:
      case ObjectKind::Continuation:
      case ObjectKind::Atom:
      case ObjectKind::Optic:
      case ObjectKind::Effect:
      case ObjectKind::Variant:
      case ObjectKind::NativeState:
        break;
    }
    return leaf(*obj);
  }

 private:
  // A sequence that is not a list is rebuilt as a vector.
  [[gnu::noinline]] Result<Value, FormError> sequence(const SeqData& seq, size_t depth) {
    auto items = ValueVec().transient();
    for (const VMValue& item : seq) items.push_back(LV_TRY(value(item, depth + 1)));
    ValueVec converted = std::move(items).persistent();
    return seq.is_list() ? Value::list(List(std::move(converted)))
                         : Value::vector(std::move(converted));
  }

  // Each key is rebuilt before its value; a failure in either returns at once through LV_TRY and
  // the partial map is dropped.
  [[gnu::noinline]] Result<Value, FormError> map(const VMMap& map, size_t depth) {
    auto entries = ValueMap().transient();
    for (const auto& entry : map) {
      Value key = LV_TRY(value(entry.key, depth + 1));
      entries.assoc(std::move(key), LV_TRY(value(entry.value, depth + 1)));
    }
    return Value::map(std::move(entries).persistent());
  }

  // Members are rebuilt in the set's iteration order and inserted one by one into a transient set.
  [[gnu::noinline]] Result<Value, FormError> set(const VMSet& set, size_t depth) {
    auto members = ValueSet().transient();
    for (const VMValue& member : set) members.insert(LV_TRY(value(member, depth + 1)));
    return Value::set(std::move(members).persistent());
  }

  // Symbols and keywords hold only an interned name; the interner resolves it back to its
  // "ns/name" text, which split_name divides. A HeapRef cannot arrive from value(), and if it did
  // it would be reported as an invalid reference.
  [[gnu::noinline]] Result<Value, FormError> immediate(const VMValue& v) {
    switch (v.tag()) {
      case VMTag::Nil:
        return Value::nil();
      case VMTag::Bool:
        return Value::boolean(v.as_bool());
      case VMTag::Int:
        return Value::integer(v.as_int());
      case VMTag::Float:
        return Value::floating(v.as_float());
      case VMTag::Ratio:
        return Value::ratio(v.as_ratio().numer, v.as_ratio().denom);
      case VMTag::Symbol:
        return split_name<make_symbol>(interner_.resolve(v.as_name()));
      case VMTag::Keyword:
        return split_name<make_keyword>(interner_.resolve(v.as_name()));
      case VMTag::NativeFn:
        return error("cannot convert native function to AST");
      case VMTag::HeapRef:
        break;  // handled by value()
    }
    return error("invalid heap reference");
  }

  // The objects that hold no further values.
  [[gnu::noinline]] static Result<Value, FormError> leaf(const HeapObject& obj) {
    switch (kind_of(obj)) {
      case ObjectKind::String:
        return Value::string(std::get<std::string>(obj));
      case ObjectKind::Regex:
        return Value::regex(std::get<std::shared_ptr<const Regex>>(obj));
      case ObjectKind::Closure:
        return error("cannot convert closure to AST");
      case ObjectKind::ClosureTemplate:
        return error("cannot convert closure template to AST");
      case ObjectKind::Continuation:
        return error("cannot convert continuation to AST");
      case ObjectKind::Atom:
        return error("cannot convert atom to AST");
      case ObjectKind::Optic:
        return error("cannot convert optic to AST");
      case ObjectKind::Effect:
        return error("cannot convert effect to AST");
      case ObjectKind::Variant:
        return error("cannot convert variant to AST");
      case ObjectKind::NativeState:
        return error("cannot convert native state to AST");
      case ObjectKind::Seq:
      case ObjectKind::Map:
      case ObjectKind::Set:
      case ObjectKind::KeyBox:
        break;  // handled by object()
    }
    return error("invalid heap reference");
  }

  // Every rebuilding failure, including too-deep values and stale keys, is reported with the
  // single kind NoForm; only the message tells them apart.
  [[gnu::noinline]] static Result<Value, FormError> error(std::string_view message) {
    return fail(FormError{FormError::Kind::NoForm, std::string(message)});
  }

  const Heap& heap_;
  const Interner& interner_;
};

}  // namespace

// Builds into the compiler's heap with no GcInhibit; the result is an interned constant in that
// heap.
Result<VMValue, FormError> value_to_constant(const Value& form, Heap& heap, Interner& interner) {
  CompilerHeapAlloc alloc(heap, interner);
  return FormConverter(alloc).convert(form, 0);
}

Result<VMValue, FormError> value_to_vm_constant(const Value& form, VM& vm) {
  // Collection stays held off until the walk returns, since objects allocated for earlier elements
  // are referenced only from the walker's local builders until their enclosing collection is
  // allocated.
  GcInhibit no_collection(vm.heap());
  VmHeapAlloc alloc(vm);
  return FormConverter(alloc).convert(form, 0);
}

// Rebuilds a reader form from any VM value, starting at depth 0.
Result<Value, FormError> vmvalue_to_value(const VMValue& value, const Heap& heap,
                                             const Interner& interner) {
  return FormRebuilder(heap, interner).value(value, 0);
}

// Starts straight at object(), for callers that hold a bare heap key rather than a VMValue.
Result<Value, FormError> heap_ref_to_value(HeapKey key, const Heap& heap,
                                              const Interner& interner) {
  return FormRebuilder(heap, interner).object(key, 0);
}

}  // namespace lv
