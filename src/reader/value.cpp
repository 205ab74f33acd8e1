// Value construction, destruction, equality, hashing and type names. Destruction of a box that
// holds other values never recurses through the tree: boxes that die meanwhile are queued and
// destroyed by the outermost call, so any nesting depth costs heap, not native stack.
#include "reader/value.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/regex.hpp"
#include "common/siphash.hpp"

namespace lv {

// Each call allocates a fresh copy, so two Texts made from the same characters are different
// pointers; name equality and hashing therefore compare content, never the pointer alone.
Text make_text(std::string_view text) { return std::make_shared<const std::string>(text); }

// ---- names ----
namespace {

// A null Text equals only another null, so an absent namespace never matches an empty one. Two
// non-null Texts match when they share a pointer or, failing that, hold the same characters:
// make_text("a") twice gives two pointers but still compares equal.
bool same_text(const Text& a, const Text& b) {
  if (!a || !b) return a == b;
  return a == b || *a == *b;
}

// A null namespace yields just the name, and a null name adds nothing: (ns "a", name "b") gives
// "a/b", and (null, "b") gives "b".
std::string qualified_text(const Text& ns, const Text& name) {
  std::string out;
  if (ns) {
    out += *ns;
    out += '/';
  }
  if (name) out += *name;
  return out;
}

}  // namespace

std::string Symbol::full_text() const { return qualified_text(ns, name); }
std::string Keyword::full_text() const { return qualified_text(ns, name); }
// Names are compared namespace first, then name, both by content through same_text, because
// nothing here interns them.
bool operator==(const Symbol& a, const Symbol& b) {
  return same_text(a.ns, b.ns) && same_text(a.name, b.name);
}
bool operator==(const Keyword& a, const Keyword& b) {
  return same_text(a.ns, b.ns) && same_text(a.name, b.name);
}

// This agrees with TextHash: null and empty text hash alike but compare unequal, which is allowed
// because equal Texts always hash alike.
bool TextEq::operator()(const Text& a, const Text& b) const { return same_text(a, b); }

// ---- destruction ----
namespace detail {
namespace {

// These are the kinds whose payload can hold Values, so deleting one can release further boxes.
// Only they go through the pending queue; every other kind is deleted at once.
bool holds_values(ValueKind k) {
  return k == ValueKind::List || k == ValueKind::Vector || k == ValueKind::Map ||
         k == ValueKind::Set || k == ValueKind::Meta || k == ValueKind::Atom;
}

template <ValueKind K>
void delete_as(Box* box) {
  delete static_cast<BoxOf<K>*>(box);
}

// A symbol or keyword box made by Value::named lives in a std::make_shared block together with
// its name's text, and the box's own `name` (an aliasing Text) is that block's owner. Letting it
// go frees the block, unless a copy of the name taken meanwhile still holds it.
template <ValueKind K>
void delete_named(Box* box) {
  auto* named = static_cast<BoxOf<K>*>(box);
  // Boxes built by Value::boxed carry a false flag and were allocated by plain new, so they are
  // deleted as BoxOf<K>.
  if (!box->name_owns_box) return delete named;
  Text last_owner = std::move(named->payload.name);  // frees the box: touch nothing after
}

template <ValueKind K>
struct NamedBox : BoxOf<K> {
  // The name's characters, stored in the same block as the box. payload.name is an aliasing Text
  // that points here.
  std::string storage;
  explicit NamedBox(std::string_view name) : storage(name) {}
};

// Box has no virtual destructor, so the switch on `kind` picks the concrete type to delete.
// Destroying a payload releases the Values inside it, and those releases can re-enter destroy_box
// for their own boxes.
void delete_box(Box* box) noexcept {
  switch (box->kind) {
    case ValueKind::Ratio:
      return delete_as<ValueKind::Ratio>(box);
    case ValueKind::String:
      return delete_as<ValueKind::String>(box);
    case ValueKind::Symbol:
      return delete_named<ValueKind::Symbol>(box);
    case ValueKind::Keyword:
      return delete_named<ValueKind::Keyword>(box);
    case ValueKind::List:
      return delete_as<ValueKind::List>(box);
    case ValueKind::Vector:
      return delete_as<ValueKind::Vector>(box);
    case ValueKind::Map:
      return delete_as<ValueKind::Map>(box);
    case ValueKind::Set:
      return delete_as<ValueKind::Set>(box);
    case ValueKind::NativeFn:
      return delete_as<ValueKind::NativeFn>(box);
    case ValueKind::Meta:
      return delete_as<ValueKind::Meta>(box);
    case ValueKind::Optic:
      return delete_as<ValueKind::Optic>(box);
    case ValueKind::Regex:
      return delete_as<ValueKind::Regex>(box);
    case ValueKind::Effect:
      return delete_as<ValueKind::Effect>(box);
    case ValueKind::Atom:
      return delete_as<ValueKind::Atom>(box);
    case ValueKind::Nil:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float:
      break;  // never boxed
  }
}

// Boxes waiting to be destroyed by the outermost destroy_box on this thread. A few slots live
// inline so that freeing a small tree does not allocate.
class PendingBoxes {
 public:
  // The inline slots are filled first, then the vector. A false result means the vector could not
  // grow; the caller then deletes the box directly.
  bool push(Box* box) noexcept {
    if (inline_count_ < kInline) {
      inline_[inline_count_++] = box;
      return true;
    }
    try {
      overflow_.push_back(box);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Boxes come out last in, first out, taking overflow entries before inline ones. A nullptr means
  // the queue is empty, which ends the drain loop in destroy_box.
  Box* pop() noexcept {
    if (!overflow_.empty()) {
      Box* box = overflow_.back();
      overflow_.pop_back();
      return box;
    }
    return inline_count_ > 0 ? inline_[--inline_count_] : nullptr;
  }

 private:
  static constexpr size_t kInline = 32;
  Box* inline_[kInline];
  size_t inline_count_ = 0;
  std::vector<Box*> overflow_;
};

// A plain pointer (no thread-exit destructor), set only while a drain is running.
thread_local PendingBoxes* t_pending = nullptr;

}  // namespace

// Only the outermost call runs the drain; nested releases just enqueue. For a list nested 10,000
// deep, deleting each level pushes its one child, so the native stack stays about two frames deep
// and the queue holds at most one entry at a time.
void destroy_box(Box* box) noexcept {
  if (!holds_values(box->kind)) return delete_box(box);
  if (t_pending != nullptr) {
    // Out of memory for the queue: recursing one level is still correct, only less flat.
    if (!t_pending->push(box)) delete_box(box);
    return;
  }
  // The queue lives on this frame. t_pending is cleared only after the loop has emptied it, so
  // boxes released during the drain are never left unqueued.
  PendingBoxes pending;
  t_pending = &pending;
  delete_box(box);
  while (Box* next = pending.pop()) delete_box(next);
  t_pending = nullptr;
}

}  // namespace detail

// ---- construction ----
Value Value::ratio(int64_t numer, int64_t denom) {
  // No sign or gcd normalisation happens here, so equality and hashing see exactly these two
  // numbers.
  return boxed<ValueKind::Ratio>(Ratio{numer, denom});
}
Value Value::string(std::string text) { return boxed<ValueKind::String>(std::move(text)); }
// Goes through `named` with no namespace, so the name shares one allocation with the box.
Value Value::symbol(std::string name) { return named<ValueKind::Symbol>(name, nullptr); }
Value Value::symbol(Symbol sym) { return boxed<ValueKind::Symbol>(std::move(sym)); }
Value Value::keyword(Keyword kw) { return boxed<ValueKind::Keyword>(std::move(kw)); }
Value Value::symbol(std::string_view name, Text ns) {
  return named<ValueKind::Symbol>(name, std::move(ns));
}
Value Value::keyword(std::string_view name, Text ns) {
  return named<ValueKind::Keyword>(name, std::move(ns));
}

template <ValueKind K>
Value Value::named(std::string_view name, Text ns) {
  // make_shared puts the control block, the box header, its payload and `storage` in one
  // allocation.
  auto block = std::make_shared<detail::NamedBox<K>>(name);
  // The aliasing constructor shares ownership of the block while pointing at `storage`. When
  // `block` goes out of scope at return, this field becomes the block's only owner, so only
  // delete_named (by moving it out) or a copy of the name can free the block.
  block->payload.name = Text(block, &block->storage);  // from here on the block owns itself
  block->payload.ns = std::move(ns);
  block->name_owns_box = true;
  Value v;
  // The box's initial ref count of 1, set by Box's constructor, belongs to `v`.
  v.payload_.box = block.get();
  v.kind_ = K;
  return v;
}
Value Value::list(List list) { return boxed<ValueKind::List>(std::move(list)); }
Value Value::vector(ValueVec items) { return boxed<ValueKind::Vector>(std::move(items)); }
Value Value::map(ValueMap entries) { return boxed<ValueKind::Map>(std::move(entries)); }
Value Value::set(ValueSet members) { return boxed<ValueKind::Set>(std::move(members)); }
Value Value::meta(Value inner, Span span) {
  return boxed<ValueKind::Meta>(MetaPayload{std::move(inner), std::move(span)});
}
Value Value::regex(std::shared_ptr<const Regex> re) {
  return boxed<ValueKind::Regex>(std::move(re));
}
Value Value::native_fn(std::string name) { return boxed<ValueKind::NativeFn>(std::move(name)); }
Value Value::optic(std::shared_ptr<const void> description) {
  return boxed<ValueKind::Optic>(std::move(description));
}
Value Value::effect(EffectId id, Text name, OpMap ops) {
  return boxed<ValueKind::Effect>(EffectPayload{id, std::move(name), std::move(ops)});
}
Value Value::atom(Value initial) { return boxed<ValueKind::Atom>(std::move(initial)); }

// ---- access ----
std::string_view Value::native_name() const noexcept { return payload<ValueKind::NativeFn>(); }
const std::shared_ptr<const void>& Value::optic_description() const noexcept {
  return payload<ValueKind::Optic>();
}
EffectId Value::effect_id() const noexcept { return payload<ValueKind::Effect>().id; }
const Text& Value::effect_name() const noexcept { return payload<ValueKind::Effect>().name; }
const OpMap& Value::effect_ops() const noexcept { return payload<ValueKind::Effect>().ops; }
// Returns a copy, so the caller keeps the old contents alive even if a later atom_store replaces
// them.
Value Value::atom_load() const noexcept { return payload<ValueKind::Atom>(); }
// The cell is mutated through a const Value because all copies share the box. The move assignment
// swaps the new value in, and the previous contents are released when the temporary dies.
void Value::atom_store(Value v) const noexcept {
  expect(ValueKind::Atom);
  static_cast<detail::BoxOf<ValueKind::Atom>*>(payload_.box)->payload = std::move(v);
}
// Atom equality and hashing both rely on this address.
const void* Value::atom_identity() const noexcept {
  expect(ValueKind::Atom);
  return payload_.box;
}

// ---- type names ----
namespace {

// Every result is a string literal, so .data() is NUL-terminated and safe to pass to fprintf's %s
// in kind_mismatch.
std::string_view kind_name(ValueKind k) noexcept {
  switch (k) {
    case ValueKind::Nil:
      return "nil";
    case ValueKind::Bool:
      return "bool";
    case ValueKind::Int:
      return "int";
    case ValueKind::Ratio:
      return "ratio";
    case ValueKind::Float:
      return "float";
    case ValueKind::String:
      return "string";
    case ValueKind::Symbol:
      return "symbol";
    case ValueKind::Keyword:
      return "keyword";
    case ValueKind::List:
      return "list";
    case ValueKind::Vector:
      return "vector";
    case ValueKind::Map:
      return "map";
    case ValueKind::Set:
      return "set";
    case ValueKind::NativeFn:
      return "native-fn";
    case ValueKind::Meta:
      return "meta";  // only in diagnostics: type_name looks through it
    case ValueKind::Optic:
      return "optic";
    case ValueKind::Regex:
      return "regex";
    case ValueKind::Effect:
      return "effect";
    case ValueKind::Atom:
      return "atom";
  }
  return "unknown";
}

}  // namespace

// Meta layers are stripped first, so a value with a source span reports its inner kind.
std::string_view Value::type_name() const noexcept { return kind_name(unwrap_meta().kind()); }

void detail::kind_mismatch(ValueKind expected, ValueKind actual) noexcept {
  // A caller broke an accessor's precondition: stop loudly rather than read a wrong payload.
  std::fprintf(stderr, "lorvane: Value accessor for %s used on a %s value\n",
               kind_name(expected).data(), kind_name(actual).data());
  std::abort();
}

// ---- equality ----
bool operator==(const Value& x, const Value& y) {
  // Stripping Meta on both sides makes a value read with a source span equal to the same bare
  // value.
  const Value& a = x.unwrap_meta();
  const Value& b = y.unwrap_meta();
  if (a.kind_ != b.kind_) return false;
  // The same box means the same value for every boxed kind; Atom's equality depends entirely on
  // this shortcut.
  if (Value::is_boxed(a.kind_) && a.payload_.box == b.payload_.box) return true;
  switch (a.kind_) {
    case ValueKind::Nil:
      return true;
    case ValueKind::Bool:
      return a.payload_.b == b.payload_.b;
    case ValueKind::Int:
      return a.payload_.i == b.payload_.i;
    case ValueKind::Float:
      // Comparing bits means a NaN equals itself only when its bits match, and 0.0 differs from
      // -0.0. This matches hashing, which writes the same bits.
      return std::bit_cast<uint64_t>(a.payload_.f) == std::bit_cast<uint64_t>(b.payload_.f);
    case ValueKind::Ratio:
      // Compared as stored, so 1/2 and 2/4 built by Value::ratio are unequal unless both were
      // reduced beforehand.
      return a.as_ratio() == b.as_ratio();
    case ValueKind::String:
      return a.as_string() == b.as_string();
    case ValueKind::Symbol:
      return a.as_symbol() == b.as_symbol();
    case ValueKind::Keyword:
      return a.as_keyword() == b.as_keyword();
    case ValueKind::List:
      return a.as_list().items() == b.as_list().items();
    case ValueKind::Vector:
      return a.as_vector() == b.as_vector();
    case ValueKind::Map:
      return a.as_map() == b.as_map();
    case ValueKind::Set:
      return a.as_set() == b.as_set();
    case ValueKind::NativeFn:
      return a.native_name() == b.native_name();
    case ValueKind::Optic:
      // Compares by pointer identity of the description, not by its contents.
      return a.optic_description() == b.optic_description();
    case ValueKind::Regex:
      return a.as_regex()->pattern() == b.as_regex()->pattern();
    case ValueKind::Effect:
      // Only the id counts; the name and ops play no part in equality.
      return a.effect_id() == b.effect_id();
    case ValueKind::Atom:
      return false;  // identity: the same box was caught above
    case ValueKind::Meta:
      break;  // unwrapped above
  }
  return false;
}

bool ValueEq::operator()(const Value& a, const Value& b) const { return a == b; }

// ---- hashing ----
namespace {

// The 0xFF terminator keeps adjacent texts apart: namespace "ab" with name "c" and namespace "a"
// with name "bc" feed different bytes.
void hash_text(ContentHasher& h, std::string_view text) {
  h.write(text.data(), text.size());
  h.write_u8(0xFF);
}

void hash_name(ContentHasher& h, const Text& ns, const Text& name) {
  // The flag byte tells a null namespace apart from an empty one, matching same_text.
  h.write_u8(ns ? 1 : 0);
  if (ns) hash_text(h, *ns);
  hash_text(h, name ? std::string_view(*name) : std::string_view());
}

// Entries are hashed apart and combined by exclusive-or, so iteration order cannot matter.
template <class Entry>
uint64_t entry_digest(Entry&& feed) {
  ContentHasher entry;
  feed(entry);
  return entry.finish();
}

void hash_into(ContentHasher& h, const Value& value) {
  const Value& v = value.unwrap_meta();
  // The kind tag goes in first, so Bool true and Int 1, or a list and a vector with the same
  // items, produce different input.
  h.write_u32(static_cast<uint32_t>(v.kind()));
  switch (v.kind()) {
    case ValueKind::Nil:
      break;
    case ValueKind::Bool:
      h.write_u8(v.as_bool() ? 1 : 0);
      break;
    case ValueKind::Int:
      h.write_i64(v.as_int());
      break;
    case ValueKind::Ratio:
      // Raw numerator and denominator are hashed, consistent with field-wise equality.
      h.write_i64(v.as_ratio().numer);
      h.write_i64(v.as_ratio().denom);
      break;
    case ValueKind::Float:
      h.write_f64_bits(v.as_float());
      break;
    case ValueKind::String:
      hash_text(h, v.as_string());
      break;
    case ValueKind::Symbol:
      hash_name(h, v.as_symbol().ns, v.as_symbol().name);
      break;
    case ValueKind::Keyword:
      hash_name(h, v.as_keyword().ns, v.as_keyword().name);
      break;
    case ValueKind::List:
      for (const Value& item : v.as_list().items()) hash_into(h, item);
      break;
    case ValueKind::Vector:
      for (const Value& item : v.as_vector()) hash_into(h, item);
      break;
    case ValueKind::Map: {
      // Each entry gets its own digest, and the digests are XOR-combined. Entries A and B give
      // d(A)^d(B) in either order, and an empty map writes 0.
      uint64_t combined = 0;
      v.as_map().for_each([&](const Value& key, const Value& val) {
        combined ^= entry_digest([&](ContentHasher& e) {
          hash_into(e, key);
          hash_into(e, val);
        });
      });
      h.write_u64(combined);
      break;
    }
    case ValueKind::Set: {
      uint64_t combined = 0;
      v.as_set().for_each([&](const Value& member) {
        combined ^= entry_digest([&](ContentHasher& e) { hash_into(e, member); });
      });
      h.write_u64(combined);
      break;
    }
    case ValueKind::NativeFn:
      hash_text(h, v.native_name());
      break;
    case ValueKind::Regex:
      hash_text(h, v.as_regex()->pattern());
      break;
    case ValueKind::Effect:
      // The id alone, because == ignores the name and ops.
      h.write_u64(v.effect_id());
      break;
    case ValueKind::Optic:
      // Pointer identity, mirroring == on the description.
      h.write_u64(reinterpret_cast<uintptr_t>(v.optic_description().get()));
      break;
    case ValueKind::Atom:
      h.write_u64(reinterpret_cast<uintptr_t>(v.atom_identity()));
      break;
    case ValueKind::Meta:
      break;  // unwrapped above
  }
}

}  // namespace

// One hasher walks the whole tree, recursing through hash_into once per nesting level.
uint64_t hash_value(const Value& v) {
  ContentHasher h;
  hash_into(h, v);
  return h.finish();
}

uint64_t ValueHash::operator()(const Value& v) const { return hash_value(v); }

uint64_t TextHash::operator()(const Text& t) const {
  ContentHasher h;
  hash_text(h, t ? std::string_view(*t) : std::string_view());
  return h.finish();
}

// ---- lists ----
List List::rest() const {
  // The tail is copied element by element into a new vector through a transient builder, so the
  // cost grows with length.
  if (items_.size() <= 1) return List();
  auto builder = ValueVec().transient();
  for (size_t i = 1; i < items_.size(); ++i) builder.push_back(items_[i]);
  return List(std::move(builder).persistent());
}

std::vector<Value> List::args_vec() const {
  std::vector<Value> args;
  // Reserving only when size() > 1 avoids computing size() - 1 on an empty list, where it would
  // wrap around.
  if (items_.size() > 1) args.reserve(items_.size() - 1);
  for (size_t i = 1; i < items_.size(); ++i) args.push_back(items_[i]);
  return args;
}

}  // namespace lv
