// Host value <-> VM value, recursive with an explicit depth bound and a stack bound.
#include "embed/vm_convert.hpp"

#include <fmt/format.h>

namespace lv::embed {

namespace {

using Budget = ConversionBudget;

// Declared ahead because seq_to_vm and to_vm_at call each other.
Result<VMValue, Error> to_vm_at(const Value& value, VM& vm, Budget budget);

Result<VMValue, Error> seq_to_vm(const Value& value, VM& vm, Budget budget, SeqKind kind) {
  // Items collect in a transient vector, each converted one level deeper than the sequence, and
  // the sequence is interned only after every item has converted.
  auto items = VMVec().transient();
  for (const Value& item : value.items()) items.push_back(LV_TRY(to_vm_at(item, vm, budget.deeper())));
  return VMValue::heap_ref(vm.intern_seq(SeqData::of(kind, std::move(items).persistent())));
}

Result<VMValue, Error> to_vm_at(const Value& value, VM& vm, Budget budget) {
  // Checked at every value: with depth 0 at the top, a value at depth 1001 is refused while one at
  // depth 1000 converts, and the stack check also refuses once more than 4 MiB lies below the
  // starting frame.
  if (budget.exhausted()) return fail(conversion_too_deep());
  using K = Value::Kind;
  switch (value.kind()) {
    case K::Nil:
    // Opaque values have no VM form, so a closure read out by from_vm and sent back in arrives as
    // nil.
    case K::Opaque: return VMValue();
    case K::Bool: return VMValue::boolean(value.as_bool());
    case K::Int: return VMValue::integer(value.as_int());
    case K::Float: return VMValue::floating(value.as_float());
    case K::Ratio: return VMValue::ratio(value.as_ratio().numer, value.as_ratio().denom);
    // Strings get a new heap string; keywords and symbols become interned names.
    case K::String: return vm.alloc_string(value.text());
    case K::Keyword: return VMValue::keyword(vm.intern(value.text()));
    case K::Symbol: return VMValue::symbol(vm.intern(value.text()));
    case K::List: return seq_to_vm(value, vm, budget, SeqKind::List);
    case K::Vector: return seq_to_vm(value, vm, budget, SeqKind::Vector);
    case K::Map: {
      auto map = VMMap().transient();
      for (const auto& [k, v] : value.as_map()) {
        // Each key is converted and canonicalized before its value, and both sit one level deeper
        // than the map; set members are canonicalized the same way.
        const VMValue key = vm.canonicalize_key(LV_TRY(to_vm_at(k, vm, budget.deeper())));
        map.assoc(key, LV_TRY(to_vm_at(v, vm, budget.deeper())));
      }
      return VMValue::heap_ref(vm.intern_map(std::move(map).persistent()));
    }
    case K::Set: {
      auto set = VMSet().transient();
      for (const Value& member : value.as_set()) {
        set.insert(vm.canonicalize_key(LV_TRY(to_vm_at(member, vm, budget.deeper()))));
      }
      return VMValue::heap_ref(vm.intern_set(std::move(set).persistent()));
    }
    // The regex is not recompiled: the heap constant is built from the host value's own shared
    // pointer.
    case K::Regex: return VMValue::heap_ref(vm.heap().insert_constant(HeapObject(value.regex_ptr())));
  }
  // Reached only for a tag outside the enum.
  return VMValue();
}

Result<Value, Error> from_vm_at(const VM& vm, VMValue value, Budget budget);

Result<Value, Error> from_heap(const VM& vm, HeapKey key, Budget budget) {
  const HeapObject* obj = vm.heap().get(key);
  // A key with no object converts to nil rather than failing.
  if (!obj) return Value::nil();
  switch (kind_of(*obj)) {
    case ObjectKind::String: return Value::string(std::get<std::string>(*obj));
    case ObjectKind::Seq: {
      const SeqData& seq = std::get<SeqData>(*obj);
      auto items = ValueVec().transient();
      for (const VMValue& item : seq) items.push_back(LV_TRY(from_vm_at(vm, item, budget.deeper())));
      // A sequence that is not a list comes back as a Vector.
      return seq.is_list() ? Value::list(std::move(items).persistent())
                           : Value::vector(std::move(items).persistent());
    }
    case ObjectKind::Set: {
      auto members = ValueSet().transient();
      // Members and entries are rebuilt in host collections keyed by ValueHash and ValueEq, each
      // one level deeper.
      for (const VMValue& m : std::get<VMSet>(*obj)) members.insert(LV_TRY(from_vm_at(vm, m, budget.deeper())));
      return Value::set(std::move(members).persistent());
    }
    case ObjectKind::Map: {
      auto entries = ValueMap().transient();
      for (const auto& [k, v] : std::get<VMMap>(*obj)) {
        Value key = LV_TRY(from_vm_at(vm, k, budget.deeper()));
        entries.assoc(std::move(key), LV_TRY(from_vm_at(vm, v, budget.deeper())));
      }
      return Value::map(std::move(entries).persistent());
    }
    case ObjectKind::Regex: return Value::regex(std::get<std::shared_ptr<const Regex>>(*obj));
    // Objects with no host form become opaque values carrying only a fixed description; a variant
    // keeps its tag number, e.g. variant(tag=3).
    case ObjectKind::Closure:
    case ObjectKind::ClosureTemplate: return Value::opaque("closure");
    case ObjectKind::Continuation: return Value::opaque("continuation");
    case ObjectKind::Atom: return Value::opaque("atom");
    case ObjectKind::Optic: return Value::opaque("optic");
    case ObjectKind::KeyBox: return Value::opaque("keybox");
    case ObjectKind::Effect: return Value::opaque("effect");
    case ObjectKind::NativeState: return Value::opaque("native-state");
    case ObjectKind::Variant:
      return Value::opaque(fmt::format("variant(tag={})", std::get<VariantInstance>(*obj).tag));
  }
  return Value::nil();
}

Result<Value, Error> from_vm_at(const VM& vm, VMValue value, Budget budget) {
  if (budget.exhausted()) return fail(conversion_too_deep());
  switch (value.tag()) {
    case VMTag::Nil: return Value::nil();
    case VMTag::Bool: return Value::boolean(value.as_bool());
    case VMTag::Int: return Value::integer(value.as_int());
    case VMTag::Float: return Value::floating(value.as_float());
    case VMTag::Ratio: return Value::ratio(value.as_ratio().numer, value.as_ratio().denom);
    case VMTag::Symbol: return Value::symbol(std::string(vm.interner().resolve(value.as_name())));
    case VMTag::Keyword: return Value::keyword(std::string(vm.interner().resolve(value.as_name())));
    case VMTag::NativeFn: return Value::opaque("native-fn");
    // The heap object is read at the reference's own depth; only its items go one level deeper.
    case VMTag::HeapRef: return from_heap(vm, value.as_key(), budget);
  }
  return Value::nil();
}

}  // namespace

Error conversion_too_deep() {
  return Error(ConversionFailure{
      fmt::format("value nested deeper than {} levels cannot be converted", kMaxConversionDepth)});
}

Result<VMValue, Error> to_vm(const Value& value, VM& vm) {
  GcInhibit inhibit(vm.heap());
  // Budget{} records the stack base as the conversion starts, and deeper() keeps that base, so
  // stack use is measured from here across every level.
  return to_vm_at(value, vm, Budget{});
}

Result<Value, Error> from_vm(const VM& vm, VMValue value) {
  // Collection is not held off here, since nothing is allocated in the VM heap on this path.
  return from_vm_at(vm, value, Budget{});
}

}  // namespace lv::embed
