// Whole-VM collection: the roots, and what the heap's marking cannot free by itself. Prototypes
// and host functions are not heap objects, but closures, templates and continuations name
// prototypes by index and values name host functions by index, so marking reports both; a
// prototype no frame, closure or live code uses is freed with its constants, and a host function
// no value refers to is released and its index reused. A long-lived engine so runs in memory
// bounded by what it can still reach, however many evaluations it has done.
#include <algorithm>
#include <cstdlib>

#include "vm/vm.hpp"

namespace lv {
namespace {

// Stress builds collect at every Nth collection point so that a value the collector cannot see
// is freed at once instead of by bad luck. N is the build's default, overridable through the
// environment so slow suites can run at a coarser level than the C++ tests.
size_t gc_stress_interval() {
  if constexpr (LORVANE_GC_STRESS == 0) {
    return 0;
  } else {
    static const size_t interval = [] {
      const char* env = std::getenv("LORVANE_GC_STRESS_EVERY");
      const long n = env ? std::strtol(env, nullptr, 10) : 0;
      return n > 0 ? static_cast<size_t>(n) : static_cast<size_t>(LORVANE_GC_STRESS);
    }();
    return interval;
  }
}

}  // namespace

void VM::collection_point_slow() {
  bool due = heap_.collection_due();
  if (const size_t every = gc_stress_interval(); every != 0 && heap_.gc_inhibit_depth() == 0) {
    due = due || ++collection_points_seen_ % every == 0;
  }
  if (due) collect_garbage();
}

void VM::mark_roots(Heap::MarkFindings& found, std::vector<HeapKey>& keys) {
  auto add = [&](const VMValue& v) {
    if (v.is(VMTag::HeapRef)) {
      keys.push_back(v.as_key());
    } else if (v.is(VMTag::NativeFn) && v.as_native() >= found.first_tracked_native) {
      found.natives.push_back(v.as_native());
    }
  };
  // The value stack: locals and temporaries of every frame, native arguments not yet taken.
  for (const VMValue& v : stack_.view()) add(v);
  // Globals, bound or not (an unbound slot holds nil).
  for (const GlobalSlot& g : globals_) add(g.value);
  // Every frame's code, and its running closure (whose upvalues live in the closure object).
  // (A resumable native's frame has no code: its state is its stack slots.)
  for (const CallFrame& f : frames_) {
    if (!(f.roles & frame_role::kNative)) found.protos.push_back(f.proto_idx);
    if (f.closure) keys.push_back(*f.closure);
  }
  // Installed handlers: their functions and dispatch tables.
  for (const Handler& h : handlers_) {
    for (HeapKey k : {h.handler_closure, h.dispatch_table}) {
      if (k.index != 0) keys.push_back(k);
    }
  }
  // The unit installed last, until its run has begun.
  found.protos.insert(found.protos.end(), pinned_protos_.begin(), pinned_protos_.end());
  // The optic singletons bound at construction.
  for (HeapKey k : {optic_each_, optic_vals_, optic_keys_, optic_deep_, optic_some_}) {
    keys.push_back(k);
  }
  // The shared instances of variants without fields, which constructors answer for ever.
  const std::span<const HeapKey> singletons = type_registry_.singleton_keys();
  keys.insert(keys.end(), singletons.begin(), singletons.end());
  // Macro closures, which live between compilations.
  keys.insert(keys.end(), external_roots_.begin(), external_roots_.end());
  // The values of live root sources; the ones their hosts dropped are forgotten here.
  struct Adder final : ValueVisitor {
    decltype(add)& add_value;
    explicit Adder(decltype(add)& a) : add_value(a) {}
    void operator()(const VMValue& v) override { add_value(v); }
  } adder(add);
  std::erase_if(root_sources_, [&](const std::weak_ptr<const RootSource>& weak) {
    const std::shared_ptr<const RootSource> source = weak.lock();
    if (source) source->trace_roots(adder);
    return !source;
  });
}

void VM::collect_garbage() {
  if (heap_.gc_inhibit_depth() != 0) return;
  Heap::MarkFindings found;
  found.first_tracked_native = static_cast<uint32_t>(natives_.size());
  std::vector<HeapKey> keys;
  mark_roots(found, keys);
  // Heap objects and prototypes reach each other (a closure runs a prototype, whose constants
  // hold objects): alternate until neither side finds anything new.
  std::vector<uint8_t> proto_marked(prototypes_.size(), 0);
  for (;;) {
    heap_.mark(keys, &found);
    keys.clear();
    while (!found.protos.empty()) {
      const uint32_t idx = found.protos.back();
      found.protos.pop_back();
      if (idx >= prototypes_.size() || proto_marked[idx]) continue;
      proto_marked[idx] = 1;
      const Prototype& proto = prototypes_[idx];
      for (const VMValue& c : proto.constants) {
        if (c.is(VMTag::HeapRef)) keys.push_back(c.as_key());
      }
      found.protos.insert(found.protos.end(), proto.closure_protos.begin(),
                          proto.closure_protos.end());
    }
    if (keys.empty()) break;
  }
  heap_.sweep();
  free_unmarked_prototypes(proto_marked);
  ++collections_;
  units_since_collection_ = 0;
  protos_after_collection_ = live_prototype_count();
  release_unseen_natives(found.natives);
}

void VM::free_unmarked_prototypes(const std::vector<uint8_t>& marked) {
  for (uint32_t i = 0; i < prototypes_.size(); ++i) {
    if (!proto_in_use_[i] || marked[i]) continue;
    prototypes_[i] = Prototype{};
    single_clause_lists_[i].reset();
    proto_in_use_[i] = 0;
  }
  // The free list is rebuilt highest first so that installing takes the lowest indices, and
  // the table's unused tail is given back.
  while (!prototypes_.empty() && !proto_in_use_.back()) {
    prototypes_.pop_back();
    proto_in_use_.pop_back();
    single_clause_lists_.pop_back();
  }
  free_protos_.clear();
  for (uint32_t i = static_cast<uint32_t>(prototypes_.size()); i-- > 0;) {
    if (!proto_in_use_[i]) free_protos_.push_back(i);
  }
}

void VM::release_unseen_natives(const std::vector<uint16_t>& seen) {
  std::vector<uint8_t> used(dynamic_natives_.size(), 0);
  for (const uint16_t index : seen) {
    if (index - natives_.size() < used.size()) used[index - natives_.size()] = 1;
  }
  for (size_t k = 0; k < dynamic_natives_.size(); ++k) {
    DynamicNative& native = dynamic_natives_[k];
    if (used[k] || !native.func) continue;
    native = DynamicNative{};
    released_natives_.push_back(static_cast<uint16_t>(natives_.size() + k));
  }
  while (!dynamic_natives_.empty() && !dynamic_natives_.back().func) dynamic_natives_.pop_back();
  free_native_slots_.clear();
  for (size_t k = dynamic_natives_.size(); k-- > 0;) {
    if (!dynamic_natives_[k].func) {
      free_native_slots_.push_back(static_cast<uint16_t>(natives_.size() + k));
    }
  }
  natives_since_collection_ = 0;
  natives_after_collection_ = live_dynamic_native_count();
}

}  // namespace lv
