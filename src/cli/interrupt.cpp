// The SIGINT handler and its flag.
#include "cli/interrupt.hpp"

#include <atomic>
#include <csignal>

namespace lv::cli {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written from a signal handler");

extern "C" void on_sigint(int) {
  if (interrupted.exchange(true)) {
    // Nobody took the first one: the program is stuck in an evaluation. Die as SIGINT would.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
}

}  // namespace

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

bool interrupt_pending() { return interrupted.load(); }

bool take_interrupt() { return interrupted.exchange(false); }

InterruptCheck stop_on_interrupt() {
  return []() -> Result<void, VMError> {
    if (interrupt_pending()) return fail(VMError(VMError::HostAbort{"interrupted"}));
    return {};
  };
}

}  // namespace lv::cli
