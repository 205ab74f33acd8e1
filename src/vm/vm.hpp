// The VM: owns the heap, the value stack, the call frames, the globals, the interner, the
// prototype table and the native tables, and runs prototypes. Everything that lives across
// evaluations lives here. The interpreter loop is in interp.cpp; calls in call.cpp; collection
// in collect.cpp.
//
// The collector's rule. A collection frees every heap object, prototype and host function that
// the roots do not reach: the value stack, the globals, every frame (its code and closure), the
// unit installed last until its run begins, the optic singletons, the shared instances of variants
// without fields, the external roots (macro closures) and the values of attached root sources
// (agent journals). It runs only at a collection point, and
// these are the calls that may reach one: `alloc`, `alloc_string`,
// `intern_seq`/`intern_map`/`intern_set`, `make_list`, `canonicalize_key`, `map_insert`,
// `map_get`, `collection_point`, `collect_garbage`, `register_dynamic_native`, `install_code`,
// `install_macro`, `run`, `apply`, and everything that runs bytecode. Across any of them, a value
// that C++ code still needs must be on the value stack (or in a global), or the heap's inhibit
// depth must be raised (GcInhibit) — natives always run with it raised, so their own code never
// collects. A pointer from `Heap::get` stays valid across insertions (slots never move) but not
// across a collection that frees its object; a reference into the value stack is void after
// anything that can push.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "common/interner.hpp"
#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/docs.hpp"
#include "vm/effects.hpp"
#include "vm/heap.hpp"
#include "vm/limits.hpp"
#include "vm/native_entry.hpp"
#include "vm/opcode.hpp"
#include "vm/prototype.hpp"
#include "vm/type_registry.hpp"
#include "vm/value_stack.hpp"

namespace lv {

class VM;

struct CallFrame {
  uint32_t ip = 0;
  uint32_t fp = 0;  // stack index of local slot 0
  uint32_t proto_idx = 0;
  std::optional<HeapKey> closure;  // none for top-level code
  uint8_t arg_count = 0;
  uint8_t roles = 0;  // frame_role bits; 0 for an ordinary call
  // The closure's object, cached for upvalue access: the frame roots the closure, and a closure
  // object never moves or changes identity while it lives.
  Closure* closure_obj = nullptr;
  // The prototype's code and constants, cached so that entering and leaving a frame need not
  // index the prototype table (installed prototypes never change, and their buffers never move).
  const uint32_t* code = nullptr;
  const VMValue* constants = nullptr;
};

// A host function registered at run time; reached through native index natives().size() + k.
using DynamicNativeFn = std::function<Result<VMValue, VMError>(VM&, std::span<const VMValue>)>;
struct DynamicNative {
  std::string name;
  DynamicNativeFn func;
};

// What a host handler answers for a performed operation; both make the value the result of the
// operation.
struct HandlerAction {
  enum class Kind : uint8_t { Resume, Abort };
  Kind kind = Kind::Resume;
  VMValue value;
};
// A host handler of an effect: the VM, the interned operation name and the arguments in.
using NativeHandler =
    std::function<Result<HandlerAction, VMError>(VM&, InternKey op, std::span<const VMValue>)>;

// Values a host-owned object keeps in the VM's heap (an agent journal's revisions). While the
// object lives and is attached, its values are roots of the collector; once the host drops it, the
// VM forgets it at the next collection.
class RootSource {
 public:
  virtual void trace_roots(ValueVisitor& visit) const = 0;

 protected:
  ~RootSource() = default;
};

// Fixed identities of the built-in effects.
inline constexpr EffectId kExnEffectId = 0xFFFF0001;
inline constexpr EffectId kConsoleEffectId = 0xFFFF0002;
inline constexpr EffectId kRandomEffectId = 0xFFFF0004;

class VM {
 public:
  // Frames beyond this fail with a run-time error instead of exhausting memory (about 100 bytes
  // a frame for a small function: the limit costs at most a few hundred megabytes).
  static constexpr size_t kMaxFrames = 2'000'000;
  // Native -> apply -> bytecode nesting beyond this fails instead of overflowing the C stack.
  static constexpr size_t kMaxHostNesting = 200;
  // Error stack traces keep this many innermost frames.
  static constexpr size_t kMaxTraceFrames = 1000;

  // A VM running `natives` as its built-in functions (bound as globals under their names).
  explicit VM(NativeLibrary natives);
  VM(const VM&) = delete;
  VM& operator=(const VM&) = delete;
  // A VM in the same state as `source` that shares nothing mutable with it (vm_copy.cpp): the
  // heap slot for slot, names, globals, prototypes, types, documentation and counters. `source`
  // is at rest (no run under way) and has no host state — host functions, host handlers and
  // root sources belong to each VM's host — and it is only read, so threads may copy one VM at
  // once.
  static VM copy_of(const VM& source);

  // ---- names ----
  Interner& interner() noexcept { return interner_; }
  const Interner& interner() const noexcept { return interner_; }
  InternKey intern(std::string_view text) { return interner_.intern(text); }

  // ---- heap ----
  Heap& heap() noexcept { return heap_; }
  const Heap& heap() const noexcept { return heap_; }
  // A collection point: collects with the VM's roots when one is due.
  void collection_point() {
    // Inline: every allocation and backward jump passes here, and almost never collects.
    if (LORVANE_GC_STRESS != 0 || heap_.collection_due()) collection_point_slow();
  }
  // A full collection now: heap objects, prototypes and host functions nothing uses any more.
  // Only where every live value is rooted (never inside a native).
  void collect_garbage();
  // Collections so far: code a host kept the index of is still installed while this is unchanged.
  uint64_t collections() const noexcept { return collections_; }
  VMValue alloc_string(std::string text);           // may collect first
  VMValue alloc_string_constant(std::string text);  // never collects
  VMValue alloc(HeapObject obj);                    // may collect first
  HeapKey intern_seq(SeqData seq);                  // may collect first
  HeapKey intern_map(VMMap map);
  HeapKey intern_set(VMSet set);
  // `items` must stay rooted (on the stack, or with collection inhibited) across the call.
  VMValue make_list(std::span<const VMValue> items);
  // Map and set keys are canonical: equal compound keys are one heap object.
  VMValue canonicalize_key(VMValue key);
  VMMap map_insert(const VMMap& map, VMValue key, VMValue value);
  std::optional<VMValue> map_get(const VMMap& map, VMValue key);

  // ---- globals ----
  std::optional<VMValue> get_global(InternKey name) const;
  void set_global(InternKey name, VMValue value);
  // Counts every global write (def, host definitions, registrations): a host that keeps
  // compiled code compares it to see whether anything was defined since.
  uint64_t global_writes() const noexcept { return global_writes_; }
  // The slot of `name`, created unbound when the name has none; reading an unbound slot fails
  // with "Undefined variable". Keeps compile-time slot numbers and run-time slots in step.
  uint32_t reserve_global_slot(InternKey name);
  const absl::flat_hash_map<InternKey, uint32_t>& global_index() const noexcept { return global_index_; }
  size_t global_count() const noexcept { return globals_.size(); }

  // ---- prototypes ----
  // Installs a compilation's output (a collection point: roots such as macro closures must be
  // in place first): imports its constant heap (re-interning against this one),
  // gives each prototype a table index (reusing freed ones, lowest first), rewrites heap keys
  // and prototype operands, and verifies every prototype. Fails, adding no prototype, when any
  // code is unsafe to run. Returns the index each prototype got, in unit order; they stay alive
  // at least until the next `run` has started, then as long as code that can run uses them.
  Result<std::vector<uint32_t>, std::string> install_code(Heap&& constants,
                                                          std::vector<Prototype> protos);
  // Installs the code of a macro compiled as a unit of its own (the macro's body last) and makes
  // its closure: one plain clause, a nil for every upvalue (a macro sees no enclosing locals).
  // The closure joins the external roots at once, since expansions run code that collects; the
  // runtime replaces the roots with the macros it keeps after each compilation, so the closure
  // of a macro whose form failed to compile is freed later, with its code.
  Result<HeapKey, std::string> install_macro(Heap&& constants, std::vector<Prototype> protos);
  // The size of the prototype table, freed entries included: the prototypes of a unit installed
  // next get indices below prototype_count() + their position in the unit.
  size_t prototype_count() const noexcept { return prototypes_.size(); }
  size_t live_prototype_count() const noexcept { return prototypes_.size() - free_protos_.size(); }
  const Prototype& prototype(uint32_t idx) const { return prototypes_[idx]; }

  // ---- natives ----
  NativeLibrary natives() const noexcept { return natives_; }
  // The index of the built-in native `name`, if the library has one (the compiler calls these
  // directly).
  std::optional<uint16_t> builtin_native_index(std::string_view name) const;
  // Registers a host function under `name` (bound as a global); fails when the native index
  // space (16 bits) is exhausted by functions still in use. A host function that no value refers
  // to any more (say, replaced by a newer one of the same name) is released by a collection and
  // its index reused.
  Result<uint16_t, VMError> register_dynamic_native(std::string name, DynamicNativeFn func);
  size_t live_dynamic_native_count() const noexcept {
    return dynamic_natives_.size() - free_native_slots_.size();
  }
  // The indices released since the last call, for an embedding that keeps its own per-function
  // state (the Python binding holds a reference to each callable).
  std::vector<uint16_t> take_released_natives() { return std::exchange(released_natives_, {}); }

  // ---- types declared by defdata ----
  TypeRegistry& type_registry() noexcept { return type_registry_; }
  const TypeRegistry& type_registry() const noexcept { return type_registry_; }
  // The tag of the prelude's `Reduced`: a fold whose step answers an instance of it stops early.
  // Unset until the prelude has loaded.
  std::optional<uint32_t> reduced_tag() const noexcept { return reduced_tag_; }
  void set_reduced_tag(uint32_t tag) noexcept { reduced_tag_ = tag; }

  // ---- docs and roots ----
  void merge_docs(std::vector<std::pair<InternKey, DocEntry>> entries);
  const absl::flat_hash_map<InternKey, DocEntry>& docs() const noexcept { return docs_; }
  void set_external_roots(std::vector<HeapKey> keys) { external_roots_ = std::move(keys); }
  void attach_root_source(std::weak_ptr<const RootSource> source) {
    root_sources_.push_back(std::move(source));
  }

  // ---- effects ----
  std::optional<EffectId> get_effect_id(InternKey name) const;
  EffectId take_effect_id() noexcept { return next_effect_id_++; }
  // Installs (or replaces) the host handler consulted when no language handler covers `effect`.
  void set_native_handler(EffectId effect, NativeHandler handler) {
    native_handlers_[effect] = std::make_shared<const NativeHandler>(std::move(handler));
  }

  // ---- limits ----
  // Limits apply to each top-level evaluation: the host calls begin_limited_run before each.
  void set_limits(Limits limits);
  const Limits& limits() const noexcept { return limits_; }
  void set_interrupt_check(InterruptCheck check) { interrupt_check_ = std::move(check); }
  void begin_limited_run();
  // A native about to build `bytes` in one go asks first: it runs with no check point until it
  // returns, so under a memory limit the build fails at once when it alone would pass it.
  Result<void, VMError> reserve_memory(size_t bytes);
  // After a native returned: under a memory limit, one that built much in one go is measured
  // at once rather than a thousand check points later. (A collection point: all is rooted.)
  Result<void, VMError> check_after_native() {
    if (!limits_.memory) [[likely]] return {};
    return check_memory(/*at_poll=*/false);
  }
  // The limit that stopped the evaluation under way, if one did: a compiler running a macro
  // reports what the macro did as its own error, but a limit is the evaluation's.
  const std::optional<VMError>& limit_stop() const noexcept { return limit_stop_; }

  // ---- running ----
  // Runs a prototype as the outermost frame of a fresh run. After a failure the stack and
  // frames are restored, so the next run starts clean.
  Result<VMValue, RichVMError> run(uint32_t proto_idx, std::span<const VMValue> args);
  // Calls any callable value from native code and runs it to completion.
  Result<VMValue, VMError> apply(VMValue callee, std::span<const VMValue> args);
  // The same from the host, for a callee and arguments the host holds nowhere else: they are
  // rooted on the stack while the call runs. The result is rooted nowhere.
  Result<VMValue, RichVMError> call_from_host(VMValue callee, std::span<const VMValue> args);
  // A built-in native that is not resumable answers at once and never calls back into the
  // language, so a native step (which runs with collection held off) may call it directly.
  bool is_plain_builtin(VMValue callee) const noexcept {
    return callee.is(VMTag::NativeFn) && callee.as_native() < natives_.size() &&
           natives_[callee.as_native()].step == nullptr;
  }
  Result<VMValue, VMError> call_plain_builtin(VMValue callee, std::span<const VMValue> args) {
    return natives_[callee.as_native()].func(*this, args);
  }
  size_t frame_count() const noexcept { return frames_.size(); }
  // The name of a live effect with identity `id`, for messages (scans the heap).
  std::optional<std::string> effect_name_by_id(EffectId id) const;

  // ---- errors ----
  RichVMError make_error(VMError error) const;
  std::optional<Span> current_span() const;
  std::vector<VMStackFrame> build_stack_trace() const;
  // Diagnostic rendering of a value (used by assert-failed for non-string messages).
  std::string debug_text(VMValue v) const;

 private:
  struct CopyTag {};
  VM(const VM& source, CopyTag);

  [[gnu::noinline]] void collection_point_slow();
  // The poll of a check point (a call or a backward jump), once every kCheckPointsPerPoll: a due
  // collection when `may_collect` (every live value is rooted there), then, when limits or an
  // interrupt check are set, those (limits.cpp).
  [[gnu::noinline]] Result<void, VMError> poll(bool may_collect);
  Result<void, VMError> check_limits(bool may_collect);
  Result<void, VMError> check_memory(bool at_poll);
  size_t allocation_gauge() const noexcept;
  void count_string_bytes(size_t bytes) noexcept;
  uint32_t next_poll_interval() const noexcept;
  // Collection (collect.cpp): the roots, then the prototypes and host functions left unused.
  void mark_roots(Heap::MarkFindings& found, std::vector<HeapKey>& keys);
  void free_unmarked_prototypes(const std::vector<uint8_t>& marked);
  void release_unseen_natives(const std::vector<uint16_t>& seen);

  // ---- the interpreter (interp.cpp) ----
  // Runs until the frame count falls back to `depth`; the value returned by that frame is the
  // result. Errors leave the frames and stack as they were at the failure (callers restore).
  // Catchable errors are offered to `exn` handlers first unless `offer_errors` is false (clause
  // guards: their failure is the failure of the call that ran them).
  Result<VMValue, VMError> execute_until_depth(size_t depth, bool offer_errors = true);
  Result<VMValue, VMError> interpret(size_t depth);
  void make_collection(OpCode op, uint16_t count);
  // MakeVariant: variant `position` of type `type` from its fields on top of the stack.
  Result<void, VMError> make_variant(TypeId type, uint8_t position);
  // The binary instructions' cases the loop does not handle inline; on the top two values.
  [[gnu::cold]] Result<void, VMError> binary_slow(OpCode op);
  // ---- loop variables updated in place (owned_update.cpp) ----
  // ConjLocal and AssocLocal (the instruction word): their operands are the top of the stack and
  // the result replaces them. A failure is the native call's own, with nothing changed.
  Result<void, VMError> owned_update(uint32_t word);
  // The update made on the object the frame's local `target` holds when that object is the one
  // recorded in the locals `owner` and `token` and the case is one done in place; false when not,
  // with nothing changed. Stack indices, not pointers: canonicalising a key may collect.
  bool update_in_place(OpCode op, size_t target, size_t owner, size_t token);
  Result<void, VMError> call_native_from_stack(uint16_t index, uint8_t argc);
  Result<VMValue, VMError> keyword_lookup(VMValue keyword, VMValue coll, VMValue fallback);
  // The closure object of a live closure key, else null.
  // The clause a call with its arity enters directly: the closure's only clause, taking plain
  // parameters in place, without a guard. Null when there is none.
  static const ClauseInfo* direct_clause(const Closure& closure) noexcept {
    const std::vector<ClauseInfo>& clauses = *closure.clauses;
    if (clauses.size() != 1) return nullptr;
    const ClauseInfo& clause = clauses[0];
    const bool direct =
        !clause.is_variadic && !clause.guard_proto_idx && clause.patterns.empty();
    return direct ? &clause : nullptr;
  }
  Closure* closure_object(HeapKey key) noexcept {
    HeapObject* obj = heap_.get_mut(key);
    auto* boxed = obj ? std::get_if<std::unique_ptr<Closure>>(obj) : nullptr;
    return boxed ? boxed->get() : nullptr;
  }
  // A freshly defined effect takes the name of the global it is first bound to.
  void name_effect(VMValue value, InternKey name);

  // ---- effects (effects.cpp) ----
  friend struct NativeFrameView;
  // The effect instructions, out of the loop: the top frame's state is saved, `word` is the
  // instruction just fetched.
  [[gnu::noinline]] Result<void, VMError> effect_instruction(uint32_t word);
  Result<EffectId, VMError> effect_of(VMValue designator, bool allow_object) const;
  Result<void, VMError> push_handler(VMValue effect_constant, uint32_t push_ip);
  void pop_handler() {
    if (!handlers_.empty()) handlers_.pop_back();
  }
  // Hands a performed operation, whose `argc` arguments are the top of the stack, to the
  // innermost unmasked handler (capturing the computation up to its prompt and calling its
  // function) or to the host handler of the effect.
  Result<void, VMError> handle_effect(EffectId effect, InternKey op, uint32_t argc,
                                      bool takes_value = true);
  Result<void, VMError> resume_continuation(VMValue continuation, VMValue value);
  bool resumes_last(HeapKey function, size_t argc) const;
  Result<void, VMError> call_inline_handler(HeapKey function, size_t index, uint32_t argc);
  // Pushes a continuation's stack segment, frames and handlers back, relocated to `stack_base`,
  // `frame_base` and `handler_base`, leaving out the first `skip_stack` values and `skip_frames`
  // frames (already in place when a computation goes back where it was taken from).
  void reinstate(const Continuation& k, size_t stack_base, size_t frame_base, size_t handler_base,
                 size_t skip_stack, size_t skip_frames);
  // The slow half of Return, for frames with roles; `result` is still on top of the stack.
  Result<void, VMError> return_with_roles(VMValue result);
  Result<void, VMError> finish_handler(VMValue result);
  void finish_body(VMValue result);
  // Offers a catchable run-time error to the `exn` handlers: true when one now runs.
  bool try_raise_error(const VMError& error);
  // Resumable natives (resumable.cpp): starts the native `index` on the `argc` arguments on top
  // of the stack, and runs native steps while a native frame is on top.
  Result<void, VMError> start_native(uint16_t index, uint32_t argc, bool returns_to_native);
  // Pushes the frame of resumable native `index` over the `argc` arguments on top of the stack.
  Result<void, VMError> push_native_frame(uint16_t index, uint32_t argc, uint8_t roles);
  Result<void, VMError> run_native_steps(bool resumed, const VMError* callee_error = nullptr);
  // After a failure with frames above `depth`: hands the error to the innermost native above
  // `depth` that catches its callee's errors (unless an `exn` handler installed inside that call
  // comes first), cutting the frames above it, and steps it. Repeats while a step fails and
  // another native takes its error. None when the run goes on; otherwise the error that stands.
  std::optional<VMError> give_error_to_natives(size_t depth, VMError error);
  std::optional<size_t> native_catching_error(size_t depth, const VMError& error) const;
  Result<VMValue, VMError> run_native_to_completion(uint16_t index, std::span<const VMValue> args);
  bool is_resumable_native(uint16_t index) const noexcept {
    return index < natives_.size() && natives_[index].step != nullptr;
  }
  // Frame-role records, kept in frame order beside the frame stack.
  FrameRoles& record_of(size_t frame);
  FrameRoles& add_record(size_t frame, uint8_t role);
  void pop_frame_with_roles();
  // Drops every frame from index `count` on, with their records.
  void cut_frames(size_t count);

  // ---- calls (call.cpp) ----
  // A frame for `proto_idx` whose locals start at `fp` (already on the stack); reserves the
  // stack the prototype can use and enforces the frame limit.
  // `closure` is the null key (index 0) for top-level code. Taken as a plain key: an optional
  // would be built aside and copied, a store-buffer stall on every call.
  Result<void, VMError> push_frame(uint32_t proto_idx, uint32_t fp, HeapKey closure, uint8_t argc) {
    return push_frame(proto_idx, fp, closure, argc, closure.index ? closure_object(closure) : nullptr);
  }
  // The same with the closure's object already looked up.
  Result<void, VMError> push_frame(uint32_t proto_idx, uint32_t fp, HeapKey closure, uint8_t argc,
                                   Closure* closure_obj) {
    if (frames_.size() >= kMaxFrames) [[unlikely]] return fail(frame_limit_error());
    // The loop pushes through a raw pointer: the verified depth must fit without growing.
    stack_.reserve_more(prototypes_[proto_idx].max_stack + 1);
    push_frame_record(proto_idx, fp, closure, argc, closure_obj);
    // A call is a check point; callers of push_frame may hold values the collector cannot see,
    // so this poll never collects.
    if (--check_points_to_poll_ == 0 || LORVANE_GC_STRESS != 0) [[unlikely]] return poll(false);
    return {};
  }
  // The frame record alone: the caller has checked the frame limit and reserved the stack.
  CallFrame& push_frame_record(uint32_t proto_idx, uint32_t fp, HeapKey closure, uint8_t argc,
                               Closure* closure_obj) {
    // Field by field into place: a frame built aside and copied in is written narrow and read
    // wide, which stalls the store buffer on every call.
    CallFrame& frame = frames_.emplace_back();
    frame.fp = fp;
    frame.proto_idx = proto_idx;
    frame.code = prototypes_[proto_idx].code.data();
    frame.constants = prototypes_[proto_idx].constants.data();
    frame.arg_count = argc;
    if (closure.index != 0) {
      frame.closure.emplace(closure);
      frame.closure_obj = closure_obj;
    }
    return frame;
  }
  [[gnu::cold]] static VMError frame_limit_error();
  // `Call`/`TailCall` of anything but the closure fast path; the callee is already popped and
  // its `argc` arguments are the top of the stack.
  Result<void, VMError> call_value(VMValue callee, uint8_t argc, bool tail);
  Result<void, VMError> call_closure_inplace(HeapKey key, size_t args_base, uint8_t argc, bool tail);
  Result<void, VMError> call_associative(VMValue callee, size_t args_base, uint8_t argc);
  // Pushes a frame calling the closure with the `argc` values from `args_base` on, as
  // call_closure_with_args does but without copying them when its clause takes them in place.
  Result<void, VMError> call_closure_from_native(HeapKey key, size_t args_base, size_t argc);
  // Pushes (does not run) a frame calling the closure with `args`.
  Result<void, VMError> call_closure_with_args(HeapKey key, std::span<const VMValue> args);
  using ClauseLocals = absl::InlinedVector<VMValue, 8>;
  Result<std::optional<ClauseLocals>, VMError> clause_locals(const ClauseInfo& clause,
                                                             std::span<const VMValue> args);
  // Runs the frame just pushed (when pushing succeeded) until the frame count is back at `depth`.
  Result<VMValue, VMError> run_pushed(Result<void, VMError> pushed, size_t depth,
                                      bool offer_errors = true);
  // Runs a clause guard over `locals` to completion.
  Result<VMValue, VMError> eval_guard(uint32_t proto_idx, HeapKey closure,
                                      std::span<const VMValue> locals);
  Result<VMValue, VMError> call_native(uint16_t index, std::span<const VMValue> args);
  // The clause list of every closure MakeClosure makes of `proto_idx` (one plain clause).
  const ClauseList& single_clause_list(uint32_t proto_idx);
  // Both replace the captured values on top of the stack with the new closure.
  Result<void, VMError> make_closure(uint32_t proto_idx, uint8_t captures);
  Result<void, VMError> make_multi_closure(VMValue template_ref, uint8_t captures);
  // Reuses the current frame for a closure whose `slots` values sit at the top of the stack.
  Result<void, VMError> reuse_frame(uint32_t proto_idx, HeapKey closure, uint8_t argc,
                                    size_t slots);

  Heap heap_;
  ValueStack stack_;
  std::vector<CallFrame> frames_;
  std::vector<FrameRoles> frame_records_;  // one per frame with a kWithRecord role, in order
  std::vector<Handler> handlers_;
  // The frame count below which the innermost nested interpreter loop (a clause guard's, or a
  // host's call) must not capture: frames down there wait on a C++ caller.
  size_t capture_floor_ = 0;
  struct GlobalSlot {
    VMValue value;
    InternKey name = 0;
    bool bound = false;
    // Set when `value` is a closure without captures whose one clause a call enters directly
    // (see direct_clause): the prototype CallGlobal enters when given `direct_arity` arguments,
    // without looking at the closure. An index, not a pointer, so a copied VM may share it.
    bool direct = false;
    uint8_t direct_arity = 0;
    uint32_t direct_proto = 0;
  };
  std::vector<GlobalSlot> globals_;
  uint64_t global_writes_ = 0;
  absl::flat_hash_map<InternKey, uint32_t> global_index_;
  Interner interner_;
  std::vector<Prototype> prototypes_;
  std::vector<uint8_t> proto_in_use_;
  std::vector<uint32_t> free_protos_;  // freed table indices, highest first
  // The last unit installed, alive until its run has begun (its frame then holds it).
  std::vector<uint32_t> pinned_protos_;
  // Units installed since the last collection, and the prototypes that collection kept: the
  // next one comes once as many units as that (and at least 256) have been installed.
  size_t units_since_collection_ = 0, protos_after_collection_ = 0;
  uint64_t collections_ = 0;
  // The clause list of MakeClosure's closures, one per prototype, shared by all its closures.
  std::vector<ClauseList> single_clause_lists_;
  NativeLibrary natives_;
  absl::flat_hash_map<std::string_view, uint16_t> native_index_;  // names view the library
  // Host functions by index - natives_.size(); a released entry has an empty function.
  std::vector<DynamicNative> dynamic_natives_;
  std::vector<uint16_t> free_native_slots_;  // highest first
  std::vector<uint16_t> released_natives_;
  // The same rule for host functions: registrations since, and live after, the last collection.
  size_t natives_since_collection_ = 0, natives_after_collection_ = 0;
  EffectId next_effect_id_ = 1;
  // The natives ConjLocal and AssocLocal stand for, with the global slot that must still hold
  // them for an update to be made in place.
  struct OwnedUpdateNative {
    uint16_t native = 0;
    uint32_t global_slot = 0;
  };
  std::optional<OwnedUpdateNative> owned_conj_, owned_assoc_;
  HeapKey optic_each_, optic_vals_, optic_keys_, optic_deep_, optic_some_;
  std::vector<HeapKey> external_roots_;
  // Host objects whose values are roots while they live (per engine: never copied).
  std::vector<std::weak_ptr<const RootSource>> root_sources_;
  TypeRegistry type_registry_;
  std::optional<uint32_t> reduced_tag_;
  absl::flat_hash_map<InternKey, DocEntry> docs_;
  // Shared so a handler stays alive for its own call even if it is replaced meanwhile. (A std
  // map: destroying an empty abseil map of non-trivial slots trips UBSan in the packaged abseil.)
  std::unordered_map<EffectId, std::shared_ptr<const NativeHandler>> native_handlers_;
  size_t host_nesting_ = 0;
  size_t collection_points_seen_ = 0;  // for stress builds
  // Every allocation is a collection point of its own, so a loop need not check for a due
  // collection on every iteration: calls and backward jumps poll once per this many of them.
  // The interval is shorter only to stop exactly at a step limit.
  static constexpr uint32_t kCheckPointsPerPoll = 1024;
  static constexpr size_t kLargeString = 4096;
  uint32_t poll_interval_ = kCheckPointsPerPoll;
  uint32_t check_points_to_poll_ = kCheckPointsPerPoll;
  Limits limits_;
  InterruptCheck interrupt_check_;
  LimitBudget budget_;
  bool checks_on_ = false;  // limits or an interrupt check, for the evaluation under way
  std::optional<VMError> limit_stop_;
  Result<void, VMError> stop_at_limit(std::string message);
};

// A resumable native's view of its own frame: its arguments are its first slots, and it may
// push more values (its state, its partial results) above them. All of them are rooted by the
// collector and travel with the frame when an effect captures it.
struct NativeFrameView {
  VM& vm;
  uint32_t base;
  uint32_t argc;
  // Set when the call the native asked for, with catches_errors, failed; nil then stands on top
  // of the stack in place of the callee's value.
  const VMError* callee_error = nullptr;
  VMValue slot(size_t i) const { return vm.stack_[base + i]; }
  void set(size_t i, VMValue v) { vm.stack_[base + i] = v; }
  size_t size() const noexcept { return vm.stack_.size() - base; }
  std::span<const VMValue> slots(size_t from) const { return vm.stack_.view().subspan(base + from); }
  std::span<const VMValue> args() const { return vm.stack_.view().subspan(base, argc); }
  void push(VMValue v) { vm.stack_.push(v); }
  VMValue pop() { return vm.stack_.pop(); }
};

}  // namespace lv
