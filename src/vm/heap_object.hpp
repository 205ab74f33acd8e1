// The kinds of heap object. Everything compound the VM computes with lives in the heap as one of
// these; all are immutable once built except an atom's cell and a closure's upvalues. Rare or
// large kinds are boxed so that a heap cell stays small.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "collections/champ.hpp"
#include "common/regex.hpp"
#include "vm/effects.hpp"
#include "vm/seq_data.hpp"
#include "vm/value.hpp"

namespace lv {

using VMMap = ChampMap<VMValue, VMValue, VMValueHash, VMValueEq>;
using VMSet = ChampSet<VMValue, VMValueHash, VMValueEq>;

// ---- patterns of function clauses (matched by the VM, never compiled to bytecode) -----------

struct CompiledPattern;
struct BindPattern { uint8_t slot; };
struct WildcardPattern {};
struct LiteralPattern { uint16_t const_idx; };
struct SequentialPattern {
  std::optional<uint8_t> as_slot;
  std::shared_ptr<const CompiledPattern> rest;  // null: no rest pattern
  std::vector<CompiledPattern> required;
};
struct AssociativePattern {
  std::optional<uint8_t> as_slot;
  std::vector<std::pair<uint16_t, CompiledPattern>> keys;
  std::vector<std::pair<uint16_t, uint16_t>> defaults;  // (key constant, default constant)
};
struct VariantPattern {
  uint8_t variant_idx;
  uint16_t type_id;
  std::vector<CompiledPattern> field_patterns;
};
struct CompiledPattern {
  std::variant<BindPattern, WildcardPattern, LiteralPattern, SequentialPattern, AssociativePattern,
               VariantPattern>
      node;
};

// ---- functions ----------------------------------------------------------------------------

struct ClauseInfo {
  uint32_t proto_idx = 0;
  uint8_t arity = 0;
  bool is_variadic = false;
  std::vector<CompiledPattern> patterns;  // empty when the parameters are plain names
  std::optional<uint32_t> guard_proto_idx;
};
using ClauseList = std::shared_ptr<const std::vector<ClauseInfo>>;

struct Closure {
  ClauseList clauses;
  std::vector<VMValue> upvalues;  // changed in place by SetUpvalue
};
struct ClosureTemplate {
  ClauseList clauses;
};

// ---- continuations (captured by effect handling) -------------------------------------------

// A frame as captured: positions relative to the capture's stack base (the installing frame's
// locals) and handler base (the dispatching handler), so it can be restored anywhere.
struct CapturedFrame {
  uint32_t ip = 0, fp_offset = 0, proto_idx = 0;
  HeapKey closure;  // null key: none
  uint8_t arg_count = 0;
  uint8_t roles = 0;
  FrameRoles fields;  // handler_index and restore_handlers relative to the handler base
};
struct CapturedHandler {
  EffectId effect_id = 0;
  HeapKey handler_closure, dispatch_table;  // null keys: none
  uint32_t prompt_sp_offset = 0, prompt_frame_offset = 0, abort_ip = 0;
  bool masked = false;
  uint32_t shadowed = 0;
};
// The computation between a handler's installation and a perform, suspended. frames[0] is the
// installing frame's copy: resumed, it runs the rest of the region and returns the region's value
// to the resumer at the region's PopHandler. It carries its own locals (the stack segment starts
// at them), so a continuation outliving its installing frame still resumes soundly.
struct Continuation {
  std::vector<VMValue> stack_segment;
  std::vector<CapturedFrame> frames;
  std::vector<CapturedHandler> handlers;
  // False when the suspended instruction produces no value (an error offered to a handler by an
  // instruction that pushes nothing): resuming then pushes nothing either.
  bool takes_value = true;
  bool resumed = false;
};

// ---- optics -----------------------------------------------------------------------------------

enum class CompareOp : uint8_t { Gt = 0, Lt = 1, Gte = 2, Lte = 3, Eq = 4, Neq = 5 };

struct OpticKind {
  enum class Tag : uint8_t {
    Key, Index, Slice, Each, Vals, Keys, Deep, Some, Compose, Filtered, When, First, Custom,
    FalsyKey, Compare,
  };
  Tag tag = Tag::Each;
  HeapKey key;                   // Key, FalsyKey, Compare: the KeyBox; Filtered, When: predicate;
                                 // First: inner optic; Custom: the getter
  HeapKey setter;                // Custom only
  int64_t index = 0;             // Index
  std::optional<int64_t> from, to;  // Slice
  std::vector<HeapKey> parts;    // Compose
  CompareOp op = CompareOp::Eq;  // Compare
  VMValue value;                 // Compare
};

// ---- the progress of a resumable native ----------------------------------------------------------

// Receives the values a NativeState holds (the collector's and the import's walks).
class ValueVisitor {
 public:
  virtual void operator()(const VMValue& v) = 0;

 protected:
  ~ValueVisitor() = default;
};

// What a resumable native keeps between its steps when its frame's slots cannot hold it (an optic
// traversal's explicit stack). It lives in the heap and is referenced from the native's frame, so
// the collector traces it and an effect's capture carries it by reference. Only that frame ever
// steps it: continuations are one-shot, so no two computations share a state.
class NativeState {
 public:
  virtual ~NativeState() = default;
  // Calls `visit` with every value the state holds.
  virtual void trace(ValueVisitor& visit) const = 0;
};

// ---- the rest ---------------------------------------------------------------------------------

struct AtomCell {
  VMValue value;  // replaced in place by reset! and swap!
};
struct KeyBox {
  VMValue value;
};
struct EffectObject {
  std::vector<std::pair<InternKey, uint8_t>> ops;  // (operation name, arity)
  EffectId id = 0;
  std::optional<InternKey> name;  // set once, when first bound to a global
};
struct VariantInstance {
  uint32_t tag = 0;  // type id * 256 + variant position
  std::vector<VMValue> fields;
};

// Alternative order is the object kind order.
using HeapObject =
    std::variant<std::string, SeqData, VMSet, VMMap, std::unique_ptr<Closure>, ClosureTemplate,
                 std::unique_ptr<Continuation>, AtomCell, std::unique_ptr<OpticKind>, KeyBox,
                 std::shared_ptr<const Regex>, std::unique_ptr<EffectObject>, VariantInstance,
                 std::unique_ptr<NativeState>>;

enum class ObjectKind : uint8_t {
  String, Seq, Set, Map, Closure, ClosureTemplate, Continuation, Atom, Optic, KeyBox, Regex,
  Effect, Variant, NativeState,
};
inline ObjectKind kind_of(const HeapObject& obj) noexcept {
  return static_cast<ObjectKind>(obj.index());
}

}  // namespace lv
