// Effect handling. A handler covers a region of its installing frame's code; performing one of
// its effect's operations inside the region suspends everything from the installing frame up as
// a one-shot continuation (the installing frame itself is copied, locals included, and stays to
// continue after the region) and calls the handler's function with the operation's arguments and
// the continuation. What the handler function returns is the region's value. Resuming pushes the
// suspended frames back above the resumer; the copy of the installing frame returns the region's
// value to the resumer when it reaches the region's PopHandler.
//
// The handler stack after a region is exactly what it was before its PushHandler, however the
// region ended: the region's PopHandler, the end of its handler function (which removes the
// handler) or the return of a resumed copy (which restores the resumer's handlers).
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "vm/vm.hpp"

namespace lv {

namespace {

uint32_t offset_from(uint32_t value, uint32_t base) { return value >= base ? value - base : 0; }

VMError capture_floor_error() {
  return VMError::ValueError{
      "an effect performed inside a clause guard or a host call cannot reach a handler outside it"};
}

// The instruction after `ip` once unconditional jumps are followed: a Return there means the
// call just made is the frame's last action.
bool returns_next(const Prototype& proto, uint32_t ip) {
  for (int hops = 0; hops < 8 && ip < proto.code.size(); ++hops) {
    const uint32_t word = proto.code[ip];
    const auto op = static_cast<OpCode>(word & 0xFF);
    if (op == OpCode::Return) return true;
    if (op != OpCode::Jump) return false;
    ip = static_cast<uint32_t>(static_cast<int64_t>(ip) + 1 +
                               static_cast<int16_t>(static_cast<uint16_t>(word >> 8)));
  }
  return false;
}

}  // namespace

// ---- frame-role records -------------------------------------------------------------------------

FrameRoles& VM::record_of(size_t frame) {
  for (auto it = frame_records_.rbegin(); it != frame_records_.rend(); ++it) {
    if (it->frame == frame) return *it;
  }
  // Every frame with a recorded role has its record; a miss is a broken invariant, not input.
  std::abort();
}

FrameRoles& VM::add_record(size_t frame, uint8_t role) {
  frames_[frame].roles |= role;
  if (!frame_records_.empty() && frame_records_.back().frame == frame) return frame_records_.back();
  LV_CHECK(frame_records_.empty() || frame_records_.back().frame < frame,
           "frame records out of order");
  FrameRoles& record = frame_records_.emplace_back();
  record.frame = static_cast<uint32_t>(frame);
  return record;
}

void VM::pop_frame_with_roles() {
  if (frames_.back().roles & frame_role::kWithRecord) frame_records_.pop_back();
  frames_.pop_back();
}

void VM::cut_frames(size_t count) {
  if (count >= frames_.size()) return;
  frames_.resize(count);
  while (!frame_records_.empty() && frame_records_.back().frame >= count) frame_records_.pop_back();
}

// ---- installing and finding handlers ------------------------------------------------------------

Result<EffectId, VMError> VM::effect_of(VMValue designator, bool allow_object) const {
  VMValue effect = designator;
  if (designator.is(VMTag::Symbol)) {
    const std::optional<VMValue> bound = get_global(designator.as_name());
    if (!bound) {
      return fail(VMError(VMError::UndefinedGlobal{std::string(interner_.resolve(designator.as_name()))}));
    }
    effect = *bound;
  } else if (!allow_object || !designator.is(VMTag::HeapRef)) {
    return fail(VMError(VMError::TypeError{allow_object ? "expected symbol or effect for handler"
                                                        : "expected symbol for effect"}));
  }
  const HeapObject* obj = effect.is(VMTag::HeapRef) ? heap_.try_get(effect.as_key()) : nullptr;
  const auto* boxed = obj ? std::get_if<std::unique_ptr<EffectObject>>(obj) : nullptr;
  if (!boxed) return fail(VMError(VMError::TypeError{"expected effect"}));
  return (*boxed)->id;
}

Result<void, VMError> VM::push_handler(VMValue effect_constant, uint32_t push_ip) {
  const EffectId id = LV_TRY(effect_of(effect_constant, /*allow_object=*/true));
  const VMValue function = stack_.back();
  Handler handler;
  handler.effect_id = id;
  if (function.is(VMTag::HeapRef)) {
    const HeapObject* obj = heap_.try_get(function.as_key());
    if (obj && std::holds_alternative<VMMap>(*obj)) {
      handler.dispatch_table = function.as_key();
    } else if (const auto* closure = obj ? std::get_if<std::unique_ptr<Closure>>(obj) : nullptr) {
      if ((*closure)->clauses->empty()) return fail(VMError(VMError::NotCallable{}));
      handler.handler_closure = function.as_key();
    } else {
      return fail(VMError(VMError::TypeError{"expected closure or map for handler"}));
    }
  } else if (!function.is_nil()) {
    return fail(VMError(VMError::TypeError{"expected closure, map, or nil for handler"}));
  }
  stack_.pop();
  const CallFrame& frame = frames_.back();
  handler.prompt_sp = static_cast<uint32_t>(stack_.size());
  handler.prompt_frame = static_cast<uint32_t>(frames_.size());
  handler.abort_ip = prototypes_[frame.proto_idx].handled_region_end(push_ip);
  handlers_.push_back(handler);
  return {};
}

std::optional<std::string> VM::effect_name_by_id(EffectId id) const {
  std::optional<std::string> name;
  heap_.for_each_cell([&](HeapKey, const GcCell& cell) {
    const auto* effect = std::get_if<std::unique_ptr<EffectObject>>(&cell.obj);
    if (!name && effect && (*effect)->id == id && (*effect)->name) {
      name = std::string(interner_.resolve(*(*effect)->name));
    }
  });
  return name;
}

namespace {

// The innermost available handler of `effect`, by index.
std::optional<size_t> innermost_handler(const std::vector<Handler>& handlers, EffectId effect) {
  for (size_t i = handlers.size(); i-- > 0;) {
    if (handlers[i].effect_id == effect && handlers[i].available()) return i;
  }
  return std::nullopt;
}

}  // namespace

// The handler function for `op` of handler `index`, checked to exist and to accept the
// operation's arguments plus the continuation — before anything is cut, so a failed dispatch
// leaves the computation whole.
static Result<HeapKey, VMError> handler_function(const VM& vm, const Heap& heap, const Handler& h,
                                                 InternKey op, uint32_t argc) {
  HeapKey function = h.handler_closure;
  if (h.dispatch_table.index != 0) {
    const HeapObject* obj = heap.try_get(h.dispatch_table);
    const auto* table = obj ? std::get_if<VMMap>(obj) : nullptr;
    if (!table) return fail(VMError(VMError::TypeError{"expected dispatch table map"}));
    const VMValue* entry = table->find(VMValue::symbol(op));
    if (!entry || !entry->is(VMTag::HeapRef)) {
      return fail(VMError(VMError::OperationNotHandled{
          h.effect_id, vm.effect_name_by_id(h.effect_id), std::string(vm.interner().resolve(op))}));
    }
    function = entry->as_key();
  } else if (function.index == 0) {
    return fail(VMError(VMError::TypeError{"handler closure is None"}));
  }
  const HeapObject* obj = heap.try_get(function);
  const auto* closure = obj ? std::get_if<std::unique_ptr<Closure>>(obj) : nullptr;
  if (!closure) return fail(VMError(VMError::NotCallable{}));
  const size_t wanted = size_t{argc} + 1;
  uint8_t smallest = UINT8_MAX;
  for (const ClauseInfo& clause : *(*closure)->clauses) {
    if (clause.is_variadic ? wanted >= clause.arity : wanted == clause.arity) return function;
    smallest = std::min(smallest, clause.arity);
  }
  return fail(VMError(VMError::ArityMismatch{
      (*closure)->clauses->empty() ? uint8_t{0} : smallest,
      static_cast<uint8_t>(std::min<size_t>(wanted, UINT8_MAX))}));
}

// ---- the instructions -------------------------------------------------------------------------

Result<void, VMError> VM::effect_instruction(uint32_t word) {
  const CallFrame& frame = frames_.back();
  const VMValue* constants = frame.constants;
  const uint32_t ip = frame.ip - 1;
  const auto u16 = static_cast<uint16_t>(word >> 8);
  const auto count = static_cast<uint8_t>(word >> 24);
  const auto op = static_cast<OpCode>(word & 0xFF);
  if (op == OpCode::PushHandler) return push_handler(constants[u16], ip);
  if (op == OpCode::PopHandler) {
    // A resumed region ends here: its value goes back to the resumer.
    if ((frame.roles & frame_role::kBody) && record_of(frames_.size() - 1).return_at_ip == ip) {
      finish_body(stack_.pop());
    } else {
      pop_handler();
    }
    return {};
  }
  if (op == OpCode::Resume) {
    const VMValue value = stack_.pop(), continuation = stack_.pop();
    return resume_continuation(continuation, value);
  }
  // Perform names the effect, PerformOp the effect and the operation.
  const bool named_op = op == OpCode::PerformOp;
  const VMValue effect = constants[named_op ? static_cast<uint8_t>(word >> 8) : u16];
  const VMValue operation = named_op ? constants[static_cast<uint8_t>(word >> 16)] : effect;
  if (named_op && !effect.is(VMTag::Symbol)) {
    return fail(VMError(VMError::TypeError{"expected symbol for effect"}));
  }
  if (!operation.is(VMTag::Symbol)) {
    return fail(VMError(VMError::TypeError{named_op ? "expected symbol for operation"
                                                    : "expected symbol for effect"}));
  }
  const EffectId id = LV_TRY(effect_of(effect, /*allow_object=*/false));
  return handle_effect(id, operation.as_name(), count);
}

// ---- dispatch -------------------------------------------------------------------------------------

Result<void, VMError> VM::handle_effect(EffectId effect, InternKey op, uint32_t argc,
                                        bool takes_value) {
  const size_t args_base = stack_.size() - argc;
  const std::optional<size_t> found = innermost_handler(handlers_, effect);
  if (!found) {
    const auto host = native_handlers_.find(effect);
    if (host == native_handlers_.end()) {
      return fail(VMError(VMError::EffectNotHandled{effect, effect_name_by_id(effect)}));
    }
    const std::shared_ptr<const NativeHandler> handler = host->second;
    const std::vector<VMValue> args(stack_.data() + args_base, stack_.data() + stack_.size());
    Result<HandlerAction, VMError> action = [&] {
      GcInhibit inhibit(heap_);  // the host holds the arguments outside the stack
      return (*handler)(*this, op, args);
    }();
    if (!action) return fail(std::move(action.error()));
    stack_.set_size(args_base);
    if (takes_value) stack_.push(action->value);
    collection_point();
    return {};
  }
  const size_t index = *found;
  const Handler h = handlers_[index];
  if (h.prompt_frame == 0 || h.prompt_frame - 1 < capture_floor_) return fail(capture_floor_error());
  const size_t install = h.prompt_frame - 1;
  if (h.prompt_frame > frames_.size() || h.prompt_sp > args_base ||
      frames_[install].fp > h.prompt_sp || (frames_[install].roles & frame_role::kNative)) {
    return fail(VMError(VMError::ValueError{"handler prompt no longer matches the stack"}));
  }
  const HeapKey function = LV_TRY(handler_function(*this, heap_, h, op, argc));
  if (takes_value && resumes_last(function, argc + 1)) return call_inline_handler(function, index, argc);

  // Capture: the installing frame's locals and everything above them, the frames from the
  // installing frame up, the handlers from the dispatching one up.
  const uint32_t stack_base = frames_[install].fp;
  auto k = std::make_unique<Continuation>();
  k->takes_value = takes_value;
  k->stack_segment.assign(stack_.data() + stack_base, stack_.data() + args_base);
  k->frames.reserve(frames_.size() - install);
  for (size_t i = install; i < frames_.size(); ++i) {
    const CallFrame& f = frames_[i];
    CapturedFrame& c = k->frames.emplace_back();
    c.ip = f.ip;
    c.fp_offset = f.fp - stack_base;
    c.proto_idx = f.proto_idx;
    c.closure = f.closure.value_or(HeapKey{});
    c.arg_count = f.arg_count;
    if (i == install) {
      // The copy that runs the rest of the region when resumed.
      c.roles = frame_role::kBody;
      c.fields.return_at_ip = h.abort_ip == 0 ? 0 : h.abort_ip - 1;
      continue;
    }
    c.roles = f.roles;
    if (f.roles & frame_role::kWithRecord) {
      c.fields = record_of(i);
      c.fields.frame = 0;
      c.fields.handler_index = offset_from(c.fields.handler_index, static_cast<uint32_t>(index));
      c.fields.restore_handlers = offset_from(c.fields.restore_handlers, static_cast<uint32_t>(index));
    }
  }
  k->handlers.reserve(handlers_.size() - index);
  for (size_t i = index; i < handlers_.size(); ++i) {
    const Handler& g = handlers_[i];
    k->handlers.push_back(CapturedHandler{g.effect_id, g.handler_closure, g.dispatch_table,
                                          g.prompt_sp - stack_base,
                                          offset_from(g.prompt_frame, static_cast<uint32_t>(install)),
                                          g.abort_ip, g.masked, g.shadowed});
  }
  // Allocating may collect: everything captured is still in place, rooted.
  const VMValue continuation = alloc(HeapObject(std::move(k)));

  std::vector<VMValue> call_args(stack_.data() + args_base, stack_.data() + stack_.size());
  call_args.push_back(continuation);
  stack_.set_size(h.prompt_sp);
  cut_frames(h.prompt_frame);
  handlers_.resize(index + 1);
  handlers_[index].masked = true;
  if (auto called = call_closure_with_args(function, call_args); !called) {
    // A guard refused every clause, or the frame limit: put the computation back as it was.
    const auto& captured = *std::get<std::unique_ptr<Continuation>>(*heap_.get(continuation.as_key()));
    handlers_.resize(index);
    reinstate(captured, stack_base, install, index, h.prompt_sp - stack_base, 1);
    stack_.append(std::span<const VMValue>(call_args).first(argc));
    return fail(std::move(called.error()));
  }
  FrameRoles& record = add_record(frames_.size() - 1, frame_role::kHandler);
  record.abort_ip = h.abort_ip;
  record.handler_index = static_cast<uint32_t>(index);
  record.continuation = continuation.as_key();
  return {};
}

// A handler function that resumes last needs no continuation: it runs as a call at the perform
// site and its value is the perform's. What it must not see is what a capture would have taken
// away: the dispatching handler and every handler above it are shadowed while it runs.
bool VM::resumes_last(HeapKey function, size_t argc) const {
  const HeapObject* obj = heap_.try_get(function);
  const auto* closure = obj ? std::get_if<std::unique_ptr<Closure>>(obj) : nullptr;
  if (!closure || (*closure)->clauses->size() != 1) return false;
  const ClauseInfo& clause = (*closure)->clauses->front();
  return !clause.is_variadic && clause.arity == argc && !clause.guard_proto_idx &&
         clause.patterns.empty() && prototypes_[clause.proto_idx].resumes_last;
}

Result<void, VMError> VM::call_inline_handler(HeapKey function, size_t index, uint32_t argc) {
  const size_t args_base = stack_.size() - argc;
  const auto shadowed_end = static_cast<uint32_t>(handlers_.size());
  stack_.push(VMValue());  // the continuation's parameter, which the function never reads
  // An error offered from a resumable native's callback leaves that native on top, waiting for
  // the value that replaces its callee's.
  const bool to_native = frames_.back().roles & frame_role::kNative;
  LV_TRY(call_closure_inplace(function, args_base, static_cast<uint8_t>(argc + 1), /*tail=*/false));
  if (to_native) frames_.back().roles |= frame_role::kReturnsToNative;
  for (size_t j = index; j < shadowed_end; ++j) ++handlers_[j].shadowed;
  FrameRoles& record = add_record(frames_.size() - 1, frame_role::kInlineHandler);
  record.handler_index = static_cast<uint32_t>(index);
  record.restore_handlers = shadowed_end;
  return {};
}

// ---- resumption -------------------------------------------------------------------------------------

void VM::reinstate(const Continuation& k, size_t stack_base, size_t frame_base,
                   size_t handler_base, size_t skip_stack, size_t skip_frames) {
  stack_.set_size(stack_base + skip_stack);
  stack_.append(std::span<const VMValue>(k.stack_segment).subspan(skip_stack));
  size_t headroom = 0;
  for (size_t i = skip_frames; i < k.frames.size(); ++i) {
    const CapturedFrame& c = k.frames[i];
    CallFrame& f = frames_.emplace_back();
    f.ip = c.ip;
    f.fp = static_cast<uint32_t>(stack_base + c.fp_offset);
    f.proto_idx = c.proto_idx;
    f.arg_count = c.arg_count;
    f.roles = c.roles;
    if (c.closure.index != 0) {
      f.closure = c.closure;
      f.closure_obj = closure_object(c.closure);
    }
    if (!(c.roles & frame_role::kNative)) {
      const Prototype& proto = prototypes_[c.proto_idx];
      f.code = proto.code.data();
      f.constants = proto.constants.data();
      headroom = std::max<size_t>(headroom, size_t{f.fp} + proto.locals + proto.max_stack + 1);
    }
    if (c.roles & frame_role::kWithRecord) {
      FrameRoles& record = frame_records_.emplace_back(c.fields);
      record.frame = static_cast<uint32_t>(frames_.size() - 1);
      record.handler_index += static_cast<uint32_t>(handler_base);
      record.restore_handlers += static_cast<uint32_t>(handler_base);
    }
  }
  // The interpreter writes through a raw pointer within each frame's verified depth.
  if (headroom > stack_.size()) stack_.reserve_more(headroom - stack_.size());
  for (const CapturedHandler& c : k.handlers) {
    handlers_.push_back(Handler{c.effect_id, c.handler_closure, c.dispatch_table,
                                static_cast<uint32_t>(stack_base + c.prompt_sp_offset),
                                static_cast<uint32_t>(frame_base + c.prompt_frame_offset), c.abort_ip,
                                c.masked, c.shadowed});
  }
}

Result<void, VMError> VM::resume_continuation(VMValue continuation, VMValue value) {
  HeapObject* obj = continuation.is(VMTag::HeapRef) ? heap_.try_get_mut(continuation.as_key()) : nullptr;
  auto* boxed = obj ? std::get_if<std::unique_ptr<Continuation>>(obj) : nullptr;
  if (!boxed) return fail(VMError(VMError::TypeError{"expected continuation"}));
  Continuation& k = **boxed;
  if (k.resumed) return fail(VMError(VMError::InvalidContinuation{}));
  if (frames_.size() + k.frames.size() > kMaxFrames) return fail(frame_limit_error());
  k.resumed = true;

  // The handler function's last act resumes its own continuation: nothing of the handler frame
  // is needed after, so the computation goes back exactly where it was taken from, and a
  // generator that resumes on every value runs in constant frames and memory.
  const CallFrame& top = frames_.back();
  if ((top.roles & frame_role::kHandler) && record_of(frames_.size() - 1).continuation == continuation.as_key() &&
      returns_next(prototypes_[top.proto_idx], top.ip)) {
    const FrameRoles record = record_of(frames_.size() - 1);
    const uint32_t prompt_sp = top.fp;
    pop_frame_with_roles();
    handlers_.resize(std::min<size_t>(handlers_.size(), record.handler_index));
    const CallFrame& install = frames_.back();
    reinstate(k, install.fp, frames_.size() - 1, record.handler_index, prompt_sp - install.fp, 1);
  } else {
    const size_t n = stack_.size(), d = frames_.size(), t = handlers_.size();
    reinstate(k, n, d, t, 0, 0);
    // The copy of the installing frame restores the resumer's handlers when it returns.
    record_of(d).restore_handlers = static_cast<uint32_t>(t);
  }
  if (k.takes_value) stack_.push(value);
  if (frames_.back().roles & frame_role::kNative) return run_native_steps(/*resumed=*/true);
  return {};
}

// ---- the end of a handler function or of a resumed region ---------------------------------------

void VM::finish_body(VMValue result) {
  const FrameRoles record = record_of(frames_.size() - 1);
  const uint32_t fp = frames_.back().fp;
  pop_frame_with_roles();
  stack_.set_size(fp);
  handlers_.resize(std::min<size_t>(handlers_.size(), record.restore_handlers));
  stack_.push(result);
}

Result<void, VMError> VM::finish_handler(VMValue result) {
  const FrameRoles record = record_of(frames_.size() - 1);
  const uint32_t fp = frames_.back().fp;
  pop_frame_with_roles();
  stack_.set_size(fp);
  handlers_.resize(std::min<size_t>(handlers_.size(), record.handler_index));
  // The region's value is the handler's: a resumed copy of the same region returns it to its
  // resumer; the installing frame itself continues after the region with it.
  CallFrame& install = frames_.back();
  if ((install.roles & frame_role::kBody) &&
      record_of(frames_.size() - 1).return_at_ip + 1 == record.abort_ip) {
    finish_body(result);
    return {};
  }
  install.ip = record.abort_ip;
  stack_.push(result);
  return {};
}

Result<void, VMError> VM::return_with_roles(VMValue result) {
  const uint8_t roles = frames_.back().roles;
  if (roles & frame_role::kInlineHandler) {
    const FrameRoles& record = record_of(frames_.size() - 1);
    const size_t end = std::min<size_t>(record.restore_handlers, handlers_.size());
    for (size_t j = record.handler_index; j < end; ++j) {
      if (handlers_[j].shadowed > 0) --handlers_[j].shadowed;
    }
  }
  if (roles & frame_role::kHandler) return finish_handler(result);
  if (roles & frame_role::kBody) {
    finish_body(result);
    return {};
  }
  const uint32_t fp = frames_.back().fp;
  pop_frame_with_roles();
  stack_.set_size(fp);
  stack_.push(result);
  if (roles & frame_role::kReturnsToNative) return run_native_steps(/*resumed=*/true);
  return {};
}

// ---- run-time errors as effects -------------------------------------------------------------------

namespace {

// The keyword naming a catchable error's kind; none for the kinds that always end a run.
const char* catchable_kind(const VMError& error) {
  struct Kind {
    const char* operator()(const VMError::TypeError&) const { return "type-error"; }
    const char* operator()(const VMError::ValueError&) const { return "value-error"; }
    const char* operator()(const VMError::UndefinedGlobal&) const { return "undefined-variable"; }
    const char* operator()(const VMError::NotCallable&) const { return "not-callable"; }
    const char* operator()(const VMError::ArityMismatch&) const { return "arity-error"; }
    const char* operator()(const VMError::IndexOutOfBounds&) const { return "index-out-of-bounds"; }
    const char* operator()(const VMError::DivisionByZero&) const { return "division-by-zero"; }
    const char* operator()(const VMError::AssertionFailed&) const { return "assertion-failed"; }
    const char* operator()(const VMError::NoMatchingClause&) const { return "no-matching-clause"; }
    const char* operator()(const VMError::StackUnderflow&) const { return nullptr; }
    const char* operator()(const VMError::InvalidOpcode&) const { return nullptr; }
    const char* operator()(const VMError::InvalidContinuation&) const { return nullptr; }
    const char* operator()(const VMError::EffectNotHandled&) const { return nullptr; }
    const char* operator()(const VMError::OperationNotHandled&) const { return nullptr; }
    const char* operator()(const VMError::HostAbort&) const { return nullptr; }
    const char* operator()(const VMError::LimitExceeded&) const { return nullptr; }
  };
  return std::visit(Kind{}, static_cast<const VMError::variant&>(error));
}

}  // namespace

bool catchable_error(const VMError& error) { return catchable_kind(error) != nullptr; }

bool VM::try_raise_error(const VMError& error) {
  const char* kind = catchable_kind(error);
  if (!kind || frames_.empty()) return false;
  const InternKey raise = intern("raise");
  // Only an `exn` handler this loop may capture up to (or the host's) can take it; checked
  // before anything changes, so an error nobody takes ends the run with the state it failed in.
  if (const auto found = innermost_handler(handlers_, kExnEffectId)) {
    const Handler& h = handlers_[*found];
    if (h.prompt_frame == 0 || h.prompt_frame - 1 < capture_floor_) return false;
    if (!handler_function(*this, heap_, h, raise, 1)) return false;
  } else if (!native_handlers_.contains(kExnEffectId)) {
    return false;
  }

  // The failed instruction's operands make way for its result: the value a resumption gives.
  bool takes_value = true;
  const CallFrame& top = frames_.back();
  if (top.roles & frame_role::kNative) {
    if (frames_.size() - 1 < capture_floor_) return false;
    const uint32_t fp = top.fp;
    pop_frame_with_roles();
    stack_.set_size(fp);
  } else {
    const Prototype& proto = prototypes_[top.proto_idx];
    const uint32_t failed_ip = top.ip == 0 ? 0 : top.ip - 1;
    const std::optional<uint32_t> depth = proto.depth_without_operands(failed_ip);
    const size_t height = top.fp + proto.locals + depth.value_or(0);
    if (!depth || height > stack_.size()) return false;
    stack_.set_size(height);
    if (const auto ins = decode(proto.code[failed_ip])) takes_value = stack_use(*ins).pushes > 0;
  }

  stack_.push(alloc_string(error.display()));
  VMMap info;
  info = info.assoc(VMValue::keyword(intern("type")), VMValue::keyword(intern(kind)));
  info = info.assoc(VMValue::keyword(intern("message")), stack_.back());
  const VMValue map = alloc(HeapObject(std::move(info)));
  stack_.back() = map;
  return handle_effect(kExnEffectId, raise, 1, takes_value).has_value();
}

// ---- errors given back to resumable natives ------------------------------------------------------

std::optional<size_t> VM::native_catching_error(size_t depth, const VMError& error) const {
  if (!catchable_error(error)) return std::nullopt;
  for (auto it = frame_records_.rbegin(); it != frame_records_.rend() && it->frame >= depth; ++it) {
    if (!it->catches_errors || !(frames_[it->frame].roles & frame_role::kNative)) continue;
    // An exn handler installed inside the call is nearer to the error than the native.
    const std::optional<size_t> handler = innermost_handler(handlers_, kExnEffectId);
    if (handler && handlers_[*handler].prompt_frame > it->frame + 1) return std::nullopt;
    return it->frame;
  }
  return std::nullopt;
}

std::optional<VMError> VM::give_error_to_natives(size_t depth, VMError error) {
  while (const std::optional<size_t> native = native_catching_error(depth, error)) {
    const size_t n = *native;
    // Handler functions running in place above the native stop shadowing when they are cut.
    for (size_t f = n + 1; f < frames_.size(); ++f) {
      if (!(frames_[f].roles & frame_role::kInlineHandler)) continue;
      const FrameRoles& record = record_of(f);
      const size_t end = std::min<size_t>(record.restore_handlers, handlers_.size());
      for (size_t j = record.handler_index; j < end; ++j) {
        if (handlers_[j].shadowed > 0) --handlers_[j].shadowed;
      }
    }
    cut_frames(n + 1);
    // The handlers installed inside the call go with the frames that installed them.
    while (!handlers_.empty() && handlers_.back().prompt_frame > n + 1) handlers_.pop_back();
    stack_.set_size(frames_[n].fp + frame_records_.back().call_offset);
    stack_.push(VMValue());
    auto stepped = run_native_steps(/*resumed=*/true, &error);
    if (stepped) return std::nullopt;
    error = std::move(stepped.error());
  }
  return error;
}

}  // namespace lv
