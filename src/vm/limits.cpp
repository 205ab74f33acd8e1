// The poll of the check points and the limits it enforces.
#include <algorithm>

#include <fmt/format.h>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LV_ADDRESS_SANITIZER 1
#endif
#ifdef LV_ADDRESS_SANITIZER
// The sanitizer runtime's own count (declared here: g++ ships the runtime but not its headers).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "vm/vm.hpp"

namespace lv {
namespace {

// Memory is measured again once the allocation counters moved this far (or a 64th of the limit,
// if more: asking the allocator is not free), or after this many polls without such a move (a
// string or the value stack grows without moving them).
constexpr size_t kMeasureEveryBytes = size_t{64} << 10;
constexpr uint32_t kMeasureEveryPolls = 16;
// What a heap cell costs, for the counters only: the measure itself asks the allocator.
constexpr size_t kCellBytes = 64;

std::string memory_limit_message(uint64_t limit) {
  return fmt::format("memory limit of {} bytes exceeded", limit);
}

}  // namespace

// The allocator's own count covers everything an evaluation can grow: heap cells, collection
// nodes, string bodies, the value stack and the frames. (A sanitizer brings its own allocator.)
size_t allocated_heap_bytes() noexcept {
#ifdef LV_ADDRESS_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

Result<void, VMError> VM::stop_at_limit(std::string message) {
  limit_stop_ = VMError::LimitExceeded{std::move(message)};
  return fail(*limit_stop_);
}

void VM::set_limits(Limits limits) {
  limits_ = std::move(limits);
  poll_interval_ = check_points_to_poll_ = kCheckPointsPerPoll;
}

void VM::begin_limited_run() {
  checks_on_ = limits_.any() || interrupt_check_ != nullptr;
  limit_stop_.reset();
  if (!limits_.any()) return;
  budget_ = LimitBudget{};
  if (limits_.seconds) budget_.started = std::chrono::steady_clock::now();
  if (limits_.memory) {
    budget_.memory_at_start = allocated_heap_bytes();
    budget_.allocated_at_measure = allocation_gauge();
  }
  poll_interval_ = check_points_to_poll_ = next_poll_interval();
}

Result<void, VMError> VM::reserve_memory(size_t bytes) {
  if (!limits_.memory || bytes <= *limits_.memory) return {};
  return stop_at_limit(memory_limit_message(*limits_.memory));
}

void VM::count_string_bytes(size_t bytes) noexcept {
  if (limits_.memory) budget_.string_bytes += bytes;
}

// The next poll comes at the first step past the limit, so the count stops exactly there.
uint32_t VM::next_poll_interval() const noexcept {
  if (!limits_.steps || budget_.steps_used > *limits_.steps) return kCheckPointsPerPoll;
  const uint64_t to_first_excess = *limits_.steps - budget_.steps_used + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(to_first_excess, kCheckPointsPerPoll));
}

Result<void, VMError> VM::poll(bool may_collect) {
  if (may_collect) collection_point_slow();
  if (check_points_to_poll_ != 0) return {};  // a stress build's extra poll
  budget_.steps_used += poll_interval_;
  poll_interval_ = check_points_to_poll_ = next_poll_interval();
  if (!checks_on_) return {};
  return check_limits(may_collect);
}

Result<void, VMError> VM::check_limits(bool may_collect) {
  if (interrupt_check_) LV_TRY(interrupt_check_());
  if (limits_.steps && budget_.steps_used > *limits_.steps) {
    return stop_at_limit(fmt::format("step limit of {} exceeded", *limits_.steps));
  }
  if (limits_.seconds) {
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - budget_.started;
    if (elapsed.count() > *limits_.seconds) {
      return stop_at_limit(fmt::format("time limit of {} seconds exceeded", limits_.seconds_text));
    }
  }
  if (limits_.memory && may_collect) return check_memory(/*at_poll=*/true);
  return {};
}

// Over the limit counts only after a collection: garbage is not held.
size_t VM::allocation_gauge() const noexcept {
  return collection_bytes_allocated() + heap_.live_count() * kCellBytes + budget_.string_bytes;
}

Result<void, VMError> VM::check_memory(bool at_poll) {
  const size_t allocated = allocation_gauge();
  const size_t moved = allocated > budget_.allocated_at_measure
                           ? allocated - budget_.allocated_at_measure
                           : budget_.allocated_at_measure - allocated;
  if (moved < std::max<size_t>(kMeasureEveryBytes, *limits_.memory / 64) &&
      (!at_poll || ++budget_.polls_since_measure < kMeasureEveryPolls)) {
    return {};
  }
  budget_.allocated_at_measure = allocated;
  budget_.polls_since_measure = 0;
  auto held = [&] {
    const size_t now = allocated_heap_bytes();
    return now > budget_.memory_at_start ? now - budget_.memory_at_start : 0;
  };
  if (held() <= *limits_.memory) return {};
  collect_garbage();
  if (held() <= *limits_.memory) return {};
  return stop_at_limit(memory_limit_message(*limits_.memory));
}

}  // namespace lv
