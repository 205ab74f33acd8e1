// VM construction, globals, allocation with collection points, canonical keys, documentation and
// error enrichment. The instruction loop lives in interp.cpp.
#include "vm/vm.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/float_format.hpp"

namespace lv {

// ---- construction -------------------------------------------------------------------------

namespace {

struct BuiltinEffect {
  const char* name;
  EffectId id;
  std::initializer_list<std::pair<const char*, uint8_t>> ops;
};

const BuiltinEffect kBuiltinEffects[] = {
    {"exn", kExnEffectId, {{"raise", 1}}},
    {"console", kConsoleEffectId, {{"print", 1}, {"println", 1}, {"read-line", 0}}},
    {"random", kRandomEffectId, {{"rand", 0}, {"rand-int", 1}}},
};

HeapKey insert_optic(Heap& heap, OpticKind::Tag tag) {
  auto optic = std::make_unique<OpticKind>();
  optic->tag = tag;
  return heap.insert_constant(HeapObject(std::move(optic)));
}

}  // namespace

VM::VM(NativeLibrary natives) : natives_(natives) {
  optic_each_ = insert_optic(heap_, OpticKind::Tag::Each);
  optic_vals_ = insert_optic(heap_, OpticKind::Tag::Vals);
  optic_keys_ = insert_optic(heap_, OpticKind::Tag::Keys);
  optic_deep_ = insert_optic(heap_, OpticKind::Tag::Deep);
  optic_some_ = insert_optic(heap_, OpticKind::Tag::Some);

  const NativeLibrary table = natives_;
  for (const NativeEntry& entry : table) {
    if (!entry.doc.empty()) {
      docs_[intern(entry.name)] = DocEntry{std::nullopt, std::string(entry.doc), DefKind::Native};
    }
  }
  stack_.reserve_more(1024);
  frames_.reserve(64);
  for (size_t i = 0; i < table.size(); ++i) {
    set_global(intern(table[i].name), VMValue::native_fn(static_cast<uint16_t>(i)));
    native_index_.insert_or_assign(table[i].name, static_cast<uint16_t>(i));
  }
  const auto owned_update_native = [&](std::string_view name) -> std::optional<OwnedUpdateNative> {
    const std::optional<uint16_t> index = builtin_native_index(name);
    if (!index) return std::nullopt;
    return OwnedUpdateNative{*index, global_index_.at(intern(name))};
  };
  owned_conj_ = owned_update_native("conj");
  owned_assoc_ = owned_update_native("assoc");

  for (const BuiltinEffect& builtin : kBuiltinEffects) {
    auto effect = std::make_unique<EffectObject>();
    effect->id = builtin.id;
    const InternKey name = intern(builtin.name);
    effect->name = name;
    for (const auto& [op, arity] : builtin.ops) effect->ops.emplace_back(intern(op), arity);
    set_global(name, VMValue::heap_ref(heap_.insert_constant(HeapObject(std::move(effect)))));
  }

  const std::pair<const char*, HeapKey> optic_globals[] = {
      {"each", optic_each_}, {"_vals", optic_vals_}, {"_keys", optic_keys_},
      {"deep", optic_deep_}, {"DEEP", optic_deep_}, {"_some", optic_some_},
  };
  for (const auto& [name, key] : optic_globals) set_global(intern(name), VMValue::heap_ref(key));
}

// ---- allocation ---------------------------------------------------------------------------

VMValue VM::alloc(HeapObject obj) {
  collection_point();
  return VMValue::heap_ref(heap_.insert_constant(std::move(obj)));
}

VMValue VM::alloc_string(std::string text) {
  // Large strings count toward when memory is measured next.
  if (text.size() >= kLargeString) [[unlikely]] count_string_bytes(text.size());
  return alloc(HeapObject(std::move(text)));
}

VMValue VM::alloc_string_constant(std::string text) {
  return VMValue::heap_ref(heap_.insert_constant(HeapObject(std::move(text))));
}

HeapKey VM::intern_seq(SeqData seq) {
  collection_point();
  return heap_.intern_seq_constant(std::move(seq));
}

HeapKey VM::intern_map(VMMap map) {
  collection_point();
  return heap_.intern_map_constant(std::move(map));
}

HeapKey VM::intern_set(VMSet set) {
  collection_point();
  return heap_.intern_set_constant(std::move(set));
}

VMValue VM::make_list(std::span<const VMValue> items) {
  return alloc(HeapObject(SeqData::from_range(SeqKind::List, items)));
}

// The key object must stay reachable across the collection its interning may run: callers keep
// `key` on the stack (or hold the inhibit depth) while canonicalising.
VMValue VM::canonicalize_key(VMValue key) {
  if (!key.is(VMTag::HeapRef)) return key;
  const GcCell* cell = heap_.cell(key.as_key());
  if (!cell || cell->content_hash) return key;
  switch (kind_of(cell->obj)) {
    case ObjectKind::String: {
      std::string text = std::get<std::string>(cell->obj);
      collection_point();
      return VMValue::heap_ref(heap_.intern_string(text));
    }
    case ObjectKind::Seq: return VMValue::heap_ref(intern_seq(std::get<SeqData>(cell->obj)));
    case ObjectKind::Map: return VMValue::heap_ref(intern_map(std::get<VMMap>(cell->obj)));
    case ObjectKind::Set: return VMValue::heap_ref(intern_set(std::get<VMSet>(cell->obj)));
    case ObjectKind::Variant: {
      VariantInstance instance = std::get<VariantInstance>(cell->obj);
      collection_point();
      return VMValue::heap_ref(heap_.intern_variant(std::move(instance)));
    }
    case ObjectKind::Closure:
    case ObjectKind::ClosureTemplate:
    case ObjectKind::Continuation:
    case ObjectKind::Atom:
    case ObjectKind::Optic:
    case ObjectKind::KeyBox:
    case ObjectKind::Regex:
    case ObjectKind::Effect:
    case ObjectKind::NativeState: return key;
  }
  return key;
}

VMMap VM::map_insert(const VMMap& map, VMValue key, VMValue value) {
  return map.assoc(canonicalize_key(key), value);
}

std::optional<VMValue> VM::map_get(const VMMap& map, VMValue key) {
  const VMValue* found = map.find(canonicalize_key(key));
  return found ? std::optional<VMValue>(*found) : std::nullopt;
}

// ---- globals ------------------------------------------------------------------------------

std::optional<VMValue> VM::get_global(InternKey name) const {
  auto it = global_index_.find(name);
  if (it == global_index_.end() || !globals_[it->second].bound) return std::nullopt;
  return globals_[it->second].value;
}

uint32_t VM::reserve_global_slot(InternKey name) {
  auto [it, inserted] = global_index_.try_emplace(name, static_cast<uint32_t>(globals_.size()));
  if (inserted) globals_.push_back(GlobalSlot{VMValue(), name, false});
  return it->second;
}

void VM::set_global(InternKey name, VMValue value) {
  GlobalSlot& slot = globals_[reserve_global_slot(name)];
  ++global_writes_;
  slot.value = value;
  slot.bound = true;
  const Closure* closure = value.is(VMTag::HeapRef) ? closure_object(value.as_key()) : nullptr;
  const ClauseInfo* clause = closure ? direct_clause(*closure) : nullptr;
  // Without captures the frame needs no closure object: its code reads no upvalue (verified).
  slot.direct = clause && prototypes_[clause->proto_idx].upvalues == 0;
  slot.direct_arity = clause ? clause->arity : 0;
  slot.direct_proto = clause ? clause->proto_idx : 0;
}

void VM::name_effect(VMValue value, InternKey name) {
  if (!value.is(VMTag::HeapRef)) return;
  HeapObject* obj = heap_.get_mut(value.as_key());
  auto* effect = obj ? std::get_if<std::unique_ptr<EffectObject>>(obj) : nullptr;
  if (effect && !(*effect)->name) (*effect)->name = name;
}

Result<std::vector<uint32_t>, std::string> VM::install_code(Heap&& constants,
                                                            std::vector<Prototype> protos) {
  // Code is freed only by a collection, which a run of evaluations that allocate nothing on the
  // heap would never bring about: installing often enough collects every so often, so the table
  // stays proportional to the code still in use.
  if (++units_since_collection_ > std::max<size_t>(256, protos_after_collection_)) {
    collect_garbage();
  }
  // Freed indices first, lowest first, then new ones at the end of the table: prototype i of
  // the unit never lands above prototype_count() + i, which the compiler relies on when it
  // decides whether an index fits a MakeClosure operand.
  std::vector<uint32_t> installed(protos.size());
  for (size_t i = 0; i < protos.size(); ++i) {
    installed[i] = i < free_protos_.size()
                       ? free_protos_[free_protos_.size() - 1 - i]
                       : static_cast<uint32_t>(prototypes_.size() + (i - free_protos_.size()));
  }
  const size_t reused = std::min(protos.size(), free_protos_.size());
  const size_t table_size = prototypes_.size() + (protos.size() - reused);
  const KeyRemap remap = heap_.import_from(std::move(constants));
  std::vector<HeapKey> imported;
  imported.reserve(remap.size());
  for (const auto& [old_key, new_key] : remap) imported.push_back(new_key);
  LV_TRY(heap_.remap_proto_refs(installed, imported));
  // Types are registered while their defdata compiles, so every MakeVariant names one by now.
  const auto variant_fields = [this](uint16_t type, uint8_t position) {
    return type_registry_.field_count(type, position);
  };
  for (Prototype& proto : protos) {
    proto.remap_heap_keys(remap);
    LV_TRY(proto.remap_proto_refs(installed));
    if (auto verified = proto.verify(table_size, variant_fields); !verified) {
      return fail(fmt::format("internal error: unsafe bytecode ({})", verified.error()));
    }
  }
  // Nothing can fail from here on.
  free_protos_.resize(free_protos_.size() - reused);
  prototypes_.resize(table_size);
  proto_in_use_.resize(table_size, 0);
  single_clause_lists_.resize(table_size);
  for (size_t i = 0; i < protos.size(); ++i) {
    prototypes_[installed[i]] = std::move(protos[i]);
    proto_in_use_[installed[i]] = 1;
  }
  pinned_protos_ = installed;
  return installed;
}

Result<HeapKey, std::string> VM::install_macro(Heap&& constants, std::vector<Prototype> protos) {
  std::vector<uint32_t> pinned_before = pinned_protos_;
  const std::vector<uint32_t> installed =
      LV_TRY(install_code(std::move(constants), std::move(protos)));
  pinned_protos_.insert(pinned_protos_.end(), pinned_before.begin(), pinned_before.end());
  const uint32_t body = installed.back();
  auto closure = std::make_unique<Closure>();
  closure->clauses = single_clause_list(body);
  closure->upvalues.assign(prototypes_[body].upvalues, VMValue());
  // The unit stays pinned (with what was pinned before) until the closure, which then keeps its
  // code, is a root; no run follows to unpin it, so the pins go back to what they were.
  const HeapKey key = alloc(HeapObject(std::move(closure))).as_key();
  external_roots_.push_back(key);
  pinned_protos_ = std::move(pinned_before);
  return key;
}

std::optional<uint16_t> VM::builtin_native_index(std::string_view name) const {
  const auto found = native_index_.find(name);
  return found != native_index_.end() ? std::optional(found->second) : std::nullopt;
}

Result<uint16_t, VMError> VM::register_dynamic_native(std::string name, DynamicNativeFn func) {
  // Host functions are released only by a collection, which allocation alone may never bring
  // about: a host that re-registers its callbacks again and again collects every so often, so
  // replaced functions (and what they hold) do not pile up.
  const bool exhausted =
      free_native_slots_.empty() && natives_.size() + dynamic_natives_.size() > UINT16_MAX;
  if (exhausted || ++natives_since_collection_ > std::max<size_t>(64, natives_after_collection_)) {
    collect_garbage();
  }
  size_t index = natives_.size() + dynamic_natives_.size();
  if (!free_native_slots_.empty()) {
    index = free_native_slots_.back();
    free_native_slots_.pop_back();
  } else if (index > UINT16_MAX) {
    return fail(VMError(VMError::ValueError{
        fmt::format("cannot register {}: all 65536 native function indices are in use", name)}));
  } else {
    dynamic_natives_.emplace_back();
  }
  const InternKey key = intern(name);
  dynamic_natives_[index - natives_.size()] = DynamicNative{std::move(name), std::move(func)};
  set_global(key, VMValue::native_fn(static_cast<uint16_t>(index)));
  return static_cast<uint16_t>(index);
}

void VM::merge_docs(std::vector<std::pair<InternKey, DocEntry>> entries) {
  for (auto& [name, entry] : entries) docs_[name] = std::move(entry);
}

std::optional<EffectId> VM::get_effect_id(InternKey name) const {
  const std::optional<VMValue> v = get_global(name);
  if (!v) return std::nullopt;
  const auto* effect = heap_.get_as<std::unique_ptr<EffectObject>>(*v);
  return effect ? std::optional<EffectId>((*effect)->id) : std::nullopt;
}

// ---- errors -------------------------------------------------------------------------------

namespace {

std::optional<Span> frame_span(const std::vector<Prototype>& protos, const CallFrame& f) {
  if (f.proto_idx >= protos.size()) return std::nullopt;
  return protos[f.proto_idx].span_for_ip(f.ip == 0 ? 0 : f.ip - 1);
}

}  // namespace

std::optional<Span> VM::current_span() const {
  if (frames_.empty()) return std::nullopt;
  return frame_span(prototypes_, frames_.back());
}

std::vector<VMStackFrame> VM::build_stack_trace() const {
  std::vector<VMStackFrame> trace;
  // The innermost frames only: a runaway recursion fails two million frames deep, and a trace of
  // all of them would cost hundreds of megabytes at the moment of failure.
  const size_t kept = std::min(frames_.size(), kMaxTraceFrames);
  trace.reserve(kept);
  for (auto it = frames_.rbegin(); it != frames_.rbegin() + static_cast<ptrdiff_t>(kept); ++it) {
    VMStackFrame frame;
    if (it->proto_idx < prototypes_.size()) {
      if (auto name = prototypes_[it->proto_idx].name) {
        frame.name = std::string(interner_.resolve(*name));
      }
    }
    frame.span = frame_span(prototypes_, *it);
    trace.push_back(std::move(frame));
  }
  return trace;
}

RichVMError VM::make_error(VMError error) const {
  return RichVMError{std::move(error), current_span(), build_stack_trace()};
}

std::string VM::debug_text(VMValue v) const {
  switch (v.tag()) {
    case VMTag::Nil: return "nil";
    case VMTag::Bool: return v.as_bool() ? "true" : "false";
    case VMTag::Int: return std::to_string(v.as_int());
    case VMTag::Float: return format_float_plain(v.as_float());
    case VMTag::Ratio: return fmt::format("{}/{}", v.as_ratio().numer, v.as_ratio().denom);
    case VMTag::NativeFn: return fmt::format("native({})", v.as_native());
    case VMTag::Symbol: return fmt::format("sym({})", interner_.resolve(v.as_name()));
    case VMTag::Keyword: return fmt::format(":{}", interner_.resolve(v.as_name()));
    case VMTag::HeapRef:
      return fmt::format("heap({}v{})", v.as_key().index, v.as_key().version);
  }
  return "?";
}

}  // namespace lv
