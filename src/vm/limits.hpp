// Limits on one top-level evaluation, for code the host does not trust: how many check points
// it may pass, how many heap bytes it may hold, how long it may run. The VM polls them where it
// already polls for a due collection (once every kCheckPointsPerPoll calls and backward jumps),
// so an engine without limits pays nothing beyond that countdown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "reader/error.hpp"

namespace lv {

struct Limits {
  // A step is a check point: a function entered or a backward jump taken. Every loop and every
  // recursion passes one per iteration, so the count grows with the work done, and counting
  // them costs no more than the collection poll that was there already.
  std::optional<uint64_t> steps;
  // Bytes of memory the evaluation holds beyond what the engine held when it began, measured
  // after a collection so garbage does not count.
  std::optional<uint64_t> memory;
  std::optional<double> seconds;
  // How the host wrote the seconds, for the message (a host may print 2 where the double is 2.0).
  std::string seconds_text;

  bool any() const noexcept { return steps || memory || seconds; }
};

// Asked at every poll while code runs (Ctrl-C, say): an error stops the evaluation.
using InterruptCheck = std::function<Result<void, VMError>()>;

// The state of the limits for the evaluation under way.
struct LimitBudget {
  uint64_t steps_used = 0;
  std::chrono::steady_clock::time_point started{};
  size_t memory_at_start = 0;
  // Memory is measured when the allocation counters moved this far since the last measure, or
  // every so many polls (strings and stacks grow without moving them).
  size_t allocated_at_measure = 0;
  uint32_t polls_since_measure = 0;
  // Bytes of large strings made, which the allocation counters do not see.
  size_t string_bytes = 0;
};

// Bytes the allocator has handed out and not yet taken back, process-wide.
size_t allocated_heap_bytes() noexcept;

}  // namespace lv
