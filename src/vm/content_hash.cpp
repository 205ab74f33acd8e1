// Content hashing and structural equality of heap values. Both walk nested values with explicit
// stacks, never native recursion, so a value nested a million levels deep costs heap memory, not
// stack; both memoise per call by heap key, so a value that shares substructure (a DAG whose
// unfolded tree is exponentially large) is still walked once per distinct object.
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "common/regex.hpp"
#include "common/siphash.hpp"
#include "vm/heap.hpp"
#include "vm/numbers.hpp"

namespace lv {
namespace {

// ---- content hashing --------------------------------------------------------------------------

// What is known of one child's hash without descending into it.
struct ChildHash {
  enum class State : uint8_t { Known, Unhashable, Pending };
  State state;
  uint64_t hash = 0;
  static ChildHash known(uint64_t h) noexcept { return {State::Known, h}; }
  static ChildHash unhashable() noexcept { return {State::Unhashable, 0}; }
  static ChildHash pending() noexcept { return {State::Pending, 0}; }
};

void write_u16(ContentHasher& h, uint16_t x) noexcept {
  const unsigned char bytes[2] = {static_cast<unsigned char>(x),
                                  static_cast<unsigned char>(x >> 8)};
  h.write(bytes, 2);
}

uint64_t immediate_hash(const VMValue& v) noexcept {
  ContentHasher h;
  switch (v.tag()) {
    case VMTag::Nil:
      h.write_u8(0);
      break;
    case VMTag::Bool:
      h.write_u8(1);
      h.write_u8(v.as_bool() ? 1 : 0);
      break;
    case VMTag::Int:
      h.write_u8(2);
      h.write_i64(v.as_int());
      break;
    case VMTag::Float:
      h.write_u8(3);
      h.write_f64_bits(v.as_float());
      break;
    case VMTag::Ratio:
      h.write_u8(4);
      h.write_i64(v.as_ratio().numer);
      h.write_i64(v.as_ratio().denom);
      break;
    case VMTag::Symbol:
      h.write_u8(5);
      h.write_u32(v.as_name());
      break;
    case VMTag::Keyword:
      h.write_u8(6);
      h.write_u32(v.as_name());
      break;
    case VMTag::NativeFn:
      h.write_u8(7);
      write_u16(h, v.as_native());
      break;
    case VMTag::HeapRef:
      break;  // not immediate: the caller resolves it
  }
  return h.finish();
}

uint64_t string_hash(const std::string& s) noexcept {
  ContentHasher h;
  h.write_u8(8);
  h.write(s.data(), s.size());
  h.write_u8(0xFF);
  return h.finish();
}

bool is_hashable_compound(ObjectKind kind) noexcept {
  return kind == ObjectKind::Seq || kind == ObjectKind::Set || kind == ObjectKind::Map ||
         kind == ObjectKind::Variant;
}

// Calls f(child) for every value a hashable compound holds (a map's key, then its value); stops
// when f returns false.
template <class F>
void for_each_child(const HeapObject& obj, F&& f) {
  if (const auto* seq = std::get_if<SeqData>(&obj)) {
    for (const VMValue& e : *seq)
      if (!f(e)) return;
  } else if (const auto* set = std::get_if<VMSet>(&obj)) {
    for (const VMValue& e : *set)
      if (!f(e)) return;
  } else if (const auto* map = std::get_if<VMMap>(&obj)) {
    for (const auto& entry : *map)
      if (!f(entry.key) || !f(entry.value)) return;
  } else if (const auto* variant = std::get_if<VariantInstance>(&obj)) {
    for (const VMValue& e : variant->fields)
      if (!f(e)) return;
  }
}

// The collection hash of a Seq, Set, Map or Variant from its children's hashes, or the first
// child that is not Known (then the result is that child's state).
template <class Child>
ChildHash combine(const HeapObject& obj, Child&& child) {
  ContentHasher h;
  switch (kind_of(obj)) {
    case ObjectKind::Seq: {
      const auto& seq = std::get<SeqData>(obj);
      h.write_u8(10);
      h.write_u8(static_cast<uint8_t>(seq.kind()));
      h.write_u32(static_cast<uint32_t>(seq.size()));
      for (const VMValue& e : seq) {
        const ChildHash c = child(e);
        if (c.state != ChildHash::State::Known) return c;
        h.write_u64(c.hash);
      }
      return ChildHash::known(h.finish());
    }
    case ObjectKind::Set: {
      const auto& set = std::get<VMSet>(obj);
      uint64_t acc = 0;  // order-free: equal sets iterate alike only up to hash collisions
      for (const VMValue& e : set) {
        const ChildHash c = child(e);
        if (c.state != ChildHash::State::Known) return c;
        acc ^= c.hash;
      }
      h.write_u8(11);
      h.write_u32(static_cast<uint32_t>(set.size()));
      h.write_u64(acc);
      return ChildHash::known(h.finish());
    }
    case ObjectKind::Map: {
      const auto& map = std::get<VMMap>(obj);
      uint64_t acc = 0;
      for (const auto& entry : map) {
        const ChildHash k = child(entry.key);
        if (k.state != ChildHash::State::Known) return k;
        const ChildHash v = child(entry.value);
        if (v.state != ChildHash::State::Known) return v;
        acc ^= k.hash * 31 + v.hash;  // wrapping
      }
      h.write_u8(12);
      h.write_u32(static_cast<uint32_t>(map.size()));
      h.write_u64(acc);
      return ChildHash::known(h.finish());
    }
    case ObjectKind::Variant: {
      const auto& variant = std::get<VariantInstance>(obj);
      h.write_u8(13);
      h.write_u32(variant.tag);
      for (const VMValue& e : variant.fields) {
        const ChildHash c = child(e);
        if (c.state != ChildHash::State::Known) return c;
        h.write_u64(c.hash);
      }
      return ChildHash::known(h.finish());
    }
    case ObjectKind::String:
    case ObjectKind::Closure:
    case ObjectKind::ClosureTemplate:
    case ObjectKind::Continuation:
    case ObjectKind::Atom:
    case ObjectKind::Optic:
    case ObjectKind::KeyBox:
    case ObjectKind::Regex:
    case ObjectKind::Effect:
    case ObjectKind::NativeState:
      return ChildHash::unhashable();
  }
  return ChildHash::unhashable();
}

// One hashing run. Children that are immediates, strings or interned (stored hash) are hashed on
// the spot; an un-interned compound child is Pending until the post-order walk has computed it.
class HashRun {
 public:
  explicit HashRun(const Heap& heap) noexcept : heap_(heap) {}

  ChildHash child(const VMValue& v) const {
    if (!v.is(VMTag::HeapRef)) return ChildHash::known(immediate_hash(v));
    const GcCell* cell = heap_.cell(v.as_key());
    if (cell == nullptr) return ChildHash::unhashable();
    if (const auto* text = std::get_if<std::string>(&cell->obj))
      return ChildHash::known(string_hash(*text));
    if (!is_hashable_compound(kind_of(cell->obj))) return ChildHash::unhashable();
    if (cell->content_hash) return ChildHash::known(*cell->content_hash);
    if (const auto it = memo_.find(v.as_key()); it != memo_.end() && it->second)
      return ChildHash::known(*it->second);
    return ChildHash::pending();
  }

  std::optional<uint64_t> object(const HeapObject& root) {
    auto child_of = [this](const VMValue& v) { return child(v); };
    // Fast path: every child is known directly, as when the children are interned.
    const ChildHash direct = combine(root, child_of);
    if (direct.state != ChildHash::State::Pending) return known_or_none(direct);

    // Post-order walk: expand a node (push its pending children), and combine it once they are
    // memoised. The root has no key; memo_ marks an expanded, unfinished key as in progress
    // (nullopt), so meeting it again means a cycle, which has no hash.
    struct Item {
      const HeapObject* obj;
      HeapKey key;  // {0, 0} for the root
      bool expanded;
    };
    std::vector<Item> stack{Item{&root, HeapKey{}, false}};
    while (!stack.empty()) {
      Item item = stack.back();
      const bool is_root = stack.size() == 1;
      if (item.expanded) {
        const ChildHash done = combine(*item.obj, child_of);
        if (done.state != ChildHash::State::Known) return std::nullopt;
        if (is_root) return done.hash;
        memo_[item.key] = done.hash;
        stack.pop_back();
        continue;
      }
      if (!is_root) {
        const auto it = memo_.find(item.key);
        if (it != memo_.end()) {
          if (!it->second) return std::nullopt;  // an ancestor: a cycle
          stack.pop_back();                      // pushed twice; done already
          continue;
        }
        memo_.emplace(item.key, std::nullopt);
      }
      stack.back().expanded = true;
      bool hashable = true;
      for_each_child(*item.obj, [&](const VMValue& c) {
        const ChildHash h = child(c);
        if (h.state == ChildHash::State::Unhashable) return hashable = false;
        if (h.state == ChildHash::State::Pending) {
          if (memo_.contains(c.as_key())) return hashable = false;  // in progress: a cycle
          stack.push_back(Item{heap_.get(c.as_key()), c.as_key(), false});
        }
        return true;
      });
      if (!hashable) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  static std::optional<uint64_t> known_or_none(ChildHash h) noexcept {
    if (h.state == ChildHash::State::Known) return h.hash;
    return std::nullopt;
  }

  const Heap& heap_;
  absl::flat_hash_map<HeapKey, std::optional<uint64_t>, HeapKeyHash> memo_;
};

// ---- structural equality ----------------------------------------------------------------------

using VMMapEntry = MapEntry<VMValue, VMValue>;

struct KeyPairHash {
  size_t operator()(const std::pair<HeapKey, HeapKey>& p) const noexcept {
    return absl::HashOf(p.first.index, p.first.version, p.second.index, p.second.version);
  }
};

// Which equality a run decides. The heap's own (Structural) is what interning may merge: same
// kinds all the way down. The language's (Language) also equates numbers of different kinds, a
// list and a vector with equal elements, key boxes with equal contents and regular expressions
// with the same pattern; such values print differently, so interning must never merge them.
enum class EqualityMode : uint8_t { Structural, Language };

// One equality run: a stack of frames, each comparing two compound objects child by child. A
// frame asks the driver to compare one pair of children; pairs decided at once (immediates,
// identical keys, strings, memoised pairs) never become frames.
class EqualityRun {
 public:
  EqualityRun(const Heap& heap, EqualityMode mode) noexcept : heap_(heap), mode_(mode) {}

  bool values(const VMValue& a, const VMValue& b) { return run(start(a, b)); }
  bool objects(const HeapObject& x, const HeapObject& y) {
    return run(start_objects(x, y, std::nullopt));
  }

 private:
  enum class Outcome : uint8_t { Equal, Unequal, Deep };  // Deep: a frame was pushed

  struct SeqWalk {
    SeqData::const_iterator x, y, x_end;
  };
  struct FieldWalk {
    std::span<const VMValue> x, y;
    size_t i = 0;
  };
  // Elements of x not in y by identity, each matched against every element of y in turn.
  struct SetWalk {
    std::vector<const VMValue*> unmatched, candidates;
    size_t i = 0, j = 0;
  };
  // Entries of x whose value still needs comparing: `found` is y's value under the identical key
  // (tried first), or null, and then x's key is searched for among y's entries (`candidates`).
  // Structurally, the first entry with an equal key decides; under the language's equality one
  // key can equal several keys of y (1 and 1.0), so any of them with an equal value will do.
  struct MapWalk {
    struct Pending {
      const VMMapEntry* x;
      const VMValue* found;
    };
    // What the last comparison asked: nothing yet for this entry, its value against `found`, its
    // key against candidate j, or its value against candidate j.
    enum class Phase : uint8_t { Start, FoundValue, Key, Value };
    std::vector<Pending> pending;
    std::vector<const VMMapEntry*> candidates;
    size_t i = 0, j = 0;
    Phase phase = Phase::Start;
    bool any_entry = false;
  };
  struct Frame {
    std::optional<std::pair<HeapKey, HeapKey>> keys;  // none for the root objects
    std::variant<SeqWalk, FieldWalk, SetWalk, MapWalk> walk;
  };
  // What a frame wants next: a verdict on itself, or a comparison of two children.
  struct Step {
    bool done;
    bool verdict = false;
    const VMValue* a = nullptr;
    const VMValue* b = nullptr;
    static Step finish(bool v) noexcept { return Step{true, v}; }
    static Step compare(const VMValue& a, const VMValue& b) noexcept {
      return Step{false, false, &a, &b};
    }
  };

  // The verdict on the pair a frame asked for last; First on the frame's first step.
  enum class Child : uint8_t { First, Equal, Unequal };

  static Outcome of(bool equal) noexcept { return equal ? Outcome::Equal : Outcome::Unequal; }

  Outcome start(const VMValue& a, const VMValue& b) {
    if (a.tag() != b.tag()) {
      return of(mode_ == EqualityMode::Language && mixed_numbers_equal(a, b));
    }
    if (!a.is(VMTag::HeapRef)) return of(a == b);
    const HeapKey ka = a.as_key(), kb = b.as_key();
    if (ka == kb) return Outcome::Equal;
    const HeapObject* x = heap_.get(ka);
    const HeapObject* y = heap_.get(kb);
    if (x == nullptr || y == nullptr) return Outcome::Unequal;
    if (const auto it = memo_.find(std::pair{ka, kb}); it != memo_.end()) return of(it->second);
    return start_objects(*x, *y, std::pair{ka, kb});
  }

  Outcome start_objects(const HeapObject& x, const HeapObject& y,
                        std::optional<std::pair<HeapKey, HeapKey>> keys) {
    if (kind_of(x) != kind_of(y)) return Outcome::Unequal;
    switch (kind_of(x)) {
      case ObjectKind::String:
        return of(std::get<std::string>(x) == std::get<std::string>(y));
      case ObjectKind::Seq: {
        const auto& sx = std::get<SeqData>(x);
        const auto& sy = std::get<SeqData>(y);
        const bool kinds_differ = mode_ == EqualityMode::Structural && sx.kind() != sy.kind();
        if (kinds_differ || sx.size() != sy.size()) return Outcome::Unequal;
        if (sx.empty()) return Outcome::Equal;
        return push(keys, SeqWalk{sx.begin(), sy.begin(), sx.end()});
      }
      case ObjectKind::Variant: {
        const auto& vx = std::get<VariantInstance>(x);
        const auto& vy = std::get<VariantInstance>(y);
        if (vx.tag != vy.tag || vx.fields.size() != vy.fields.size()) return Outcome::Unequal;
        if (vx.fields.empty()) return Outcome::Equal;
        return push(keys, FieldWalk{vx.fields, vy.fields});
      }
      case ObjectKind::KeyBox:
        if (mode_ == EqualityMode::Structural) return Outcome::Unequal;
        return push(keys, FieldWalk{std::span(&std::get<KeyBox>(x).value, 1),
                                    std::span(&std::get<KeyBox>(y).value, 1)});
      case ObjectKind::Regex:
        return of(mode_ == EqualityMode::Language &&
                  std::get<std::shared_ptr<const Regex>>(x)->pattern() ==
                      std::get<std::shared_ptr<const Regex>>(y)->pattern());
      case ObjectKind::Set:
        return start_sets(std::get<VMSet>(x), std::get<VMSet>(y), keys);
      case ObjectKind::Map:
        return start_maps(std::get<VMMap>(x), std::get<VMMap>(y), keys);
      // Only identical keys make these equal, and identity was checked by the caller.
      case ObjectKind::Closure:
      case ObjectKind::ClosureTemplate:
      case ObjectKind::Continuation:
      case ObjectKind::Atom:
      case ObjectKind::Optic:
      case ObjectKind::Effect:
      case ObjectKind::NativeState:
        return Outcome::Unequal;
    }
    return Outcome::Unequal;
  }

  // Elements present in y by identity match at once (the usual case: members are canonical);
  // only the rest need the linear search.
  Outcome start_sets(const VMSet& x, const VMSet& y,
                     std::optional<std::pair<HeapKey, HeapKey>> keys) {
    if (x.size() != y.size()) return Outcome::Unequal;
    SetWalk walk;
    for (const VMValue& e : x)
      if (!y.contains(e)) walk.unmatched.push_back(&e);
    if (walk.unmatched.empty()) return Outcome::Equal;
    walk.candidates.reserve(y.size());
    for (const VMValue& e : y) walk.candidates.push_back(&e);
    return push(keys, std::move(walk));
  }

  Outcome start_maps(const VMMap& x, const VMMap& y,
                     std::optional<std::pair<HeapKey, HeapKey>> keys) {
    if (x.size() != y.size()) return Outcome::Unequal;
    MapWalk walk;
    walk.any_entry = mode_ == EqualityMode::Language;
    bool searching = walk.any_entry;
    for (const VMMapEntry& e : x) {
      const VMValue* found = y.find(e.key);
      if (found != nullptr && *found == e.value) continue;
      searching = searching || found == nullptr;
      walk.pending.push_back({&e, found});
    }
    if (walk.pending.empty()) return Outcome::Equal;
    if (searching) {
      walk.candidates.reserve(y.size());
      for (const VMMapEntry& e : y) walk.candidates.push_back(&e);
    }
    return push(keys, std::move(walk));
  }

  template <class Walk>
  Outcome push(std::optional<std::pair<HeapKey, HeapKey>> keys, Walk walk) {
    stack_.push_back(Frame{keys, std::move(walk)});
    return Outcome::Deep;
  }

  static Step advance(SeqWalk& w, Child child) {
    if (child != Child::First) {
      if (child == Child::Unequal) return Step::finish(false);
      ++w.x;
      ++w.y;
    }
    if (w.x == w.x_end) return Step::finish(true);
    return Step::compare(*w.x, *w.y);
  }
  static Step advance(FieldWalk& w, Child child) {
    if (child != Child::First) {
      if (child == Child::Unequal) return Step::finish(false);
      ++w.i;
    }
    if (w.i == w.x.size()) return Step::finish(true);
    return Step::compare(w.x[w.i], w.y[w.i]);
  }
  static Step advance(SetWalk& w, Child child) {
    if (child != Child::First) {
      if (child == Child::Equal) {
        ++w.i;
        w.j = 0;
      } else {
        ++w.j;
      }
    }
    if (w.i == w.unmatched.size()) return Step::finish(true);
    if (w.j == w.candidates.size()) return Step::finish(false);
    return Step::compare(*w.unmatched[w.i], *w.candidates[w.j]);
  }
  // x's entry must agree with an entry of y with an equal key: the first one, or with `any_entry`
  // any one.
  static Step advance(MapWalk& w, Child child) {
    using Phase = MapWalk::Phase;
    const bool equal = child == Child::Equal;
    switch (w.phase) {
      case Phase::Start:
        break;
      case Phase::Key:
        if (equal) {
          w.phase = Phase::Value;
          return Step::compare(w.pending[w.i].x->value, w.candidates[w.j]->value);
        }
        ++w.j;
        break;
      case Phase::FoundValue:
      case Phase::Value:
        if (equal) {
          ++w.i;
          w.phase = Phase::Start;
        } else {
          if (!w.any_entry) return Step::finish(false);
          if (w.phase == Phase::Value) ++w.j;
          w.phase = Phase::Key;
        }
        break;
    }
    if (w.i == w.pending.size()) return Step::finish(true);
    const MapWalk::Pending& p = w.pending[w.i];
    if (w.phase == Phase::Start) {
      w.j = 0;
      if (p.found != nullptr) {
        w.phase = Phase::FoundValue;
        return Step::compare(p.x->value, *p.found);
      }
      w.phase = Phase::Key;
    }
    // The candidate under the identical key has been tried already (its value is `found`).
    while (w.j < w.candidates.size() && p.found != nullptr && w.candidates[w.j]->key == p.x->key) {
      ++w.j;
    }
    if (w.j == w.candidates.size()) return Step::finish(false);
    return Step::compare(p.x->key, w.candidates[w.j]->key);
  }

  bool run(Outcome first) {
    if (first != Outcome::Deep) return first == Outcome::Equal;
    Child child = Child::First;
    for (;;) {
      Frame& frame = stack_.back();
      const Step step = std::visit([&](auto& walk) { return advance(walk, child); }, frame.walk);
      if (step.done) {
        if (stack_.size() == 1) return step.verdict;
        if (frame.keys) memo_.insert_or_assign(*frame.keys, step.verdict);
        stack_.pop_back();
        child = step.verdict ? Child::Equal : Child::Unequal;
        continue;
      }
      switch (start(*step.a, *step.b)) {  // may push, invalidating `frame`
        case Outcome::Equal:
          child = Child::Equal;
          break;
        case Outcome::Unequal:
          child = Child::Unequal;
          break;
        case Outcome::Deep:
          child = Child::First;
          break;
      }
    }
  }

  const Heap& heap_;
  const EqualityMode mode_;
  std::vector<Frame> stack_;
  absl::flat_hash_map<std::pair<HeapKey, HeapKey>, bool, KeyPairHash> memo_;
};

}  // namespace

std::optional<uint64_t> Heap::hash_vmvalue(const VMValue& v) const {
  HashRun run(*this);
  const ChildHash direct = run.child(v);
  if (direct.state == ChildHash::State::Known) return direct.hash;
  if (direct.state == ChildHash::State::Unhashable) return std::nullopt;
  return run.object(*get(v.as_key()));
}

std::optional<uint64_t> Heap::compute_collection_hash(const HeapObject& obj) const {
  if (!is_hashable_compound(kind_of(obj))) return std::nullopt;
  return HashRun(*this).object(obj);
}

bool Heap::values_equal(const VMValue& a, const VMValue& b) const {
  return EqualityRun(*this, EqualityMode::Structural).values(a, b);
}

bool Heap::structurally_equal(const HeapObject& x, const HeapObject& y) const {
  return EqualityRun(*this, EqualityMode::Structural).objects(x, y);
}

bool Heap::language_equal(const VMValue& a, const VMValue& b) const {
  return EqualityRun(*this, EqualityMode::Language).values(a, b);
}

}  // namespace lv
