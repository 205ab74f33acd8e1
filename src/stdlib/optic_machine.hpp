// The machine every optic reading and update runs on. The algorithms are recursive (a
// composition updates the rest of its steps at each focus, a deep update at each node), and any
// step may call back into the language (predicates, lens getters and setters, the update
// function). So each procedure is a frame on an explicit stack, resumed at a numbered point with
// what its last call or child gave back; when a frame needs a call of a language function the
// machine stops and its native asks the VM for the call (see vm/resumable.cpp), to be stepped
// again with the value. The machine is then a heap object (NativeState) referenced from the
// native's frame: the collector traces every value the frames hold, an effect performed in a
// callback captures it with the native's frame, and nesting costs heap, not C stack.
//
// Errors travel up the frames; a frame waiting on a child or a call may absorb them (a deep
// update absorbs the type errors of the rest at a node, view-all of a composition every error of
// a branch). While some frame absorbs, the machine's calls ask the VM to give their errors back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "stdlib/optic_focus.hpp"
#include "stdlib/optic_program.hpp"
#include "vm/effects.hpp"
#include "vm/heap_object.hpp"

namespace lv {

class VM;
class Heap;
struct NativeFrameView;

// The procedures, one per frame kind (optic_read.cpp, optic_update.cpp, optic_first_update.cpp).
enum class Proc : uint8_t {
  View,           // the one focus of a composition: each step read on the last one's focus
  ViewAll,        // every focus, level by level
  ViewFirst,      // the first focus, searched depth-first
  DeepSearch,     // the first node of a tree (pre-order) where the rest finds a focus
  Over,           // a composed update: the head step's rule with the rest at each sub-focus
  OverDeep,       // the deep update of a node and then of its children
  Set,            // a composed set
  OverFirst,      // a first-match update or set (`flag`: set), answering whether it found one
  OverFirstDeep,  // the first-match search through a tree
};

// The errors a waiting frame takes back instead of failing with them.
enum class Absorb : uint8_t { Nothing, TypeErrors, Everything };

// One procedure call. Fields are shared by the procedures; each uses what it names.
struct Frame {
  Proc proc = Proc::View;
  uint8_t pc = 0;  // the point to resume at; 0 starts the procedure
  Absorb absorbs = Absorb::Nothing;
  bool constant = false;  // `fn` is a value to put, not a function to call
  bool flag = false;      // ViewAll: drop failing branches; OverFirst*: a set, not an update
  uint32_t begin = 0, end = 0;  // the steps still to apply
  VMValue data;                 // what the procedure works on
  VMValue fn;                   // updates: the function, or the value when `constant`
  VMValue a, b;                 // scratch: the focus in hand, a key
  size_t i = 0, n = 0;          // a position and a bound
  std::vector<VMValue> items, more;                  // foci, snapshots of entries, results
  std::vector<std::pair<size_t, VMValue>> changes;   // (position, new value) of a rebuild
};

Frame make_frame(Proc proc, uint32_t begin, uint32_t end, VMValue data);
// A frame of an update procedure with the function (or value) `fn`, and `flag`.
Frame make_update_frame(Proc proc, uint32_t begin, uint32_t end, VMValue fn, bool constant,
                        VMValue data, bool flag = false);

// What a frame's resumption asks of the machine. Its payload waits in the machine: the result
// of Return, the call of Call, the error of Fail.
enum class Action : uint8_t { Return, Again, Call, Fail };

// What came back to the frame being resumed: a child's result (and whether it found a focus,
// for first-match updates) or a call's value; or, `failed`, an error the frame absorbs.
struct Received {
  VMValue value;
  bool found = false;
  bool failed = false;
};

// One level of a path update waiting for its focus's new value: where the focus below sits.
struct PathLevel {
  enum class Kind : uint8_t { MapEntry, NewMap, Field, Element };
  Kind kind = Kind::MapEntry;
  bool present = false;   // MapEntry: the key was there before
  uint32_t position = 0;  // Field, Element
  VMValue container;      // MapEntry, Field, Element
  VMValue key;            // MapEntry, NewMap
  VMValue old;            // what the focus below was (nil when absent)
};

class OpticMachine final : public NativeState {
 public:
  OpticMachine(OpticProgram program, Frame root);

  // A language function to call before the machine can go on.
  struct Call {
    VMValue callee;
    std::array<VMValue, 2> args{};
    uint8_t argc = 0;
    bool catches_errors = false;
  };
  // Where a run stopped: with the operation's value (`result`), waiting for a call it cannot
  // make itself (`pending_call`), or failed (`take_error`). A plain tag, not a Result: a run
  // stops once per callback.
  enum class Progress : uint8_t { Done, Waiting, Failed };
  // Runs from the start.
  Progress start(VM& vm);
  // Goes on with the value of the call it asked for, or with the call's error.
  Progress resume(VM& vm, VMValue value, const VMError* error);
  VMValue result() const noexcept { return result_; }
  const Call& pending_call() const noexcept { return call_; }
  VMError take_error() { return std::move(*failure_); }

  void trace(ValueVisitor& visit) const override;

  // ---- for the procedures ----
  VM& vm() noexcept { return *vm_; }
  const Heap& heap() const noexcept;
  OpticProgram& program() noexcept { return program_; }
  // Valid until the program grows: only OpticProgram::joined grows it, and a frame keeps no
  // reference to a step across its resumptions.
  const OpticStep& step(size_t i) const { return program_.steps[i]; }
  const Received& received() const noexcept { return received_; }

  Action value(const VMValue& v, bool found = false);
  Action fail(VMError error);
  Action type_failure(std::string_view message);
  // Resumes `f` at `pc` at once, with `v` received.
  Action again(Frame& f, uint8_t pc, const VMValue& v);
  // Continues `f` at once at its current point (after the procedure changed it).
  Action again(Frame& f);
  // Pushes `child`; `f` resumes at `pc` with its result. `f` is void afterwards.
  Action push(Frame& f, uint8_t pc, Frame child, Absorb absorbs = Absorb::Nothing);
  // Calls `callee` with `x` (and `y`); `f` resumes at `pc` with the value.
  Action call(Frame& f, uint8_t pc, const VMValue& callee, const VMValue& x,
              Absorb absorbs = Absorb::Nothing);
  Action call(Frame& f, uint8_t pc, const VMValue& callee, const VMValue& x, const VMValue& y);
  // Applies the update function of `f` to `x` (or takes its constant); resumes at `pc`.
  Action apply_fn(Frame& f, uint8_t pc, const VMValue& x);
  // Tests a Filtered or When step's predicate on `x`; resumes at `pc` with its answer
  // (truthiness decides).
  Action test(Frame& f, uint8_t pc, const OpticStep& step, const VMValue& x,
              Absorb absorbs = Absorb::Nothing);

  // A path update (see update_path): its levels, filled before the function is applied, and
  // the value it started from. The next value received is the function's, and is replaced by
  // the path's rebuilt root (rebuild_path) before the waiting frame sees it.
  std::vector<PathLevel>& path() noexcept { return path_; }
  VMValue path_root() const noexcept { return path_root_; }
  void await_path(const VMValue& root) {
    path_root_ = root;
    path_pending_ = true;
  }

 private:
  Progress run();
  // Failed, with `error` the operation's error.
  Progress stop(VMError error);
  Action dispatch(Frame& f);
  void set_absorbs(Frame& f, Absorb absorbs);
  void pop_frame();
  // Hands `error` to the nearest frame that absorbs it, dropping the frames that do not; the
  // error again when none does.
  std::optional<VMError> deliver(VMError error);
  void receive(const VMValue& value, bool found = false);

  OpticProgram program_;
  std::vector<Frame> frames_;
  Received received_;
  // The payloads of the last action: Return's, Call's and Fail's.
  VMValue result_;
  bool result_found_ = false;
  Call call_;
  std::optional<VMError> failure_;
  std::vector<PathLevel> path_;
  VMValue path_root_;
  bool path_pending_ = false;
  size_t absorbing_ = 0;            // frames whose `absorbs` is not Nothing
  // The last callee asked for and whether it is called directly. Not traced: a generational
  // key never equals a later object's.
  VMValue checked_callee_;
  bool checked_direct_ = false;
  VM* vm_ = nullptr;      // the VM of the current run
};

// Runs an optic native's machine as a resumable native step: the first step decodes the optic
// and makes the root frame (`root`), later ones resume the machine kept after the arguments.
// The machine becomes a heap object only when it first has to wait for a call.
using RootFrame = Result<std::pair<OpticProgram, Frame>, VMError> (*)(
    VM& vm, std::span<const VMValue> args);
Result<NativeStepResult, VMError> step_optic_machine(VM& vm, NativeFrameView frame, bool resumed,
                                                     RootFrame root);

// The value a path update gives for its root when its focus's new value is `v`.
VMValue rebuild_path(OpticMachine& m, const VMValue& focus);

// The procedures.
Action resume_view(OpticMachine& m, Frame& f);
Action resume_view_all(OpticMachine& m, Frame& f);
Action resume_view_first(OpticMachine& m, Frame& f);
Action resume_deep_search(OpticMachine& m, Frame& f);
Action resume_over(OpticMachine& m, Frame& f);
Action resume_over_deep(OpticMachine& m, Frame& f);
Action resume_set(OpticMachine& m, Frame& f);
Action resume_over_first(OpticMachine& m, Frame& f);
Action resume_over_first_deep(OpticMachine& m, Frame& f);

}  // namespace lv

// In a procedure: the focus of `expr` (a DirectRead), or the machine's failure with its error.
#define LV_READ(machine, expr)                                                      \
  ({                                                                                \
    const DirectRead lv_read_ = (expr);                                             \
    if (lv_read_.error) return (machine).type_failure(lv_read_.error);              \
    lv_read_.value;                                                                 \
  })
