// Copying a VM at rest. The heap is copied slot for slot (heap_copy.cpp), so every key the rest of
// the state holds (globals, constants, type singletons, optic singletons, macro roots) is valid
// in the copy unchanged; everything else is copied member by member. What belongs to the host or
// to a run in progress starts empty, as in a new VM.
#include "vm/vm.hpp"

namespace lv {

VM VM::copy_of(const VM& source) { return VM(source, CopyTag{}); }

VM::VM(const VM& source, CopyTag)
    : heap_(Heap::copy_of(source.heap_)),
      globals_(source.globals_),
      global_index_(source.global_index_),
      interner_(Interner::copy_of(source.interner_)),
      prototypes_(source.prototypes_),
      proto_in_use_(source.proto_in_use_),
      free_protos_(source.free_protos_),
      pinned_protos_(source.pinned_protos_),
      units_since_collection_(source.units_since_collection_),
      protos_after_collection_(source.protos_after_collection_),
      // Clause lists are immutable and their counts atomic: shared, like the closures' own.
      single_clause_lists_(source.single_clause_lists_),
      natives_(source.natives_),
      native_index_(source.native_index_),
      natives_since_collection_(source.natives_since_collection_),
      natives_after_collection_(source.natives_after_collection_),
      next_effect_id_(source.next_effect_id_),
      owned_conj_(source.owned_conj_),
      owned_assoc_(source.owned_assoc_),
      optic_each_(source.optic_each_),
      optic_vals_(source.optic_vals_),
      optic_keys_(source.optic_keys_),
      optic_deep_(source.optic_deep_),
      optic_some_(source.optic_some_),
      external_roots_(source.external_roots_),
      type_registry_(source.type_registry_),
      reduced_tag_(source.reduced_tag_),
      docs_(source.docs_) {
  LV_CHECK(source.stack_.empty() && source.frames_.empty() && source.frame_records_.empty() &&
               source.handlers_.empty() && source.host_nesting_ == 0,
           "copy of a VM in the middle of a run");
  // Host functions, host handlers and root sources (agent journals) belong to the source's host,
  // which the copy's host does not share.
  LV_CHECK(source.dynamic_natives_.empty() && source.native_handlers_.empty() &&
               source.root_sources_.empty(),
           "copy of a VM holding host functions, host handlers or root sources");
  stack_.reserve_more(1024);
  frames_.reserve(64);
}

}  // namespace lv
