// Ctrl-C in the interactive session. The signal handler only sets an atomic flag; the session
// reads it at the prompt (to drop the line being typed), the engine's interrupt check reads it
// while code runs (to stop the evaluation), and the session takes it once the evaluation has
// returned. A native busy for long does not reach a check, so a second Ctrl-C while the first is
// still pending ends the command the usual way.
#pragma once

#include "vm/limits.hpp"

namespace lv::cli {

// Installs the handler (without SA_RESTART, so a blocked read returns and sees the flag).
void catch_interrupts();
// Whether Ctrl-C was pressed and not yet taken.
bool interrupt_pending();
// The same, clearing the flag.
bool take_interrupt();
// The engine's check: stops the evaluation while an interrupt is pending.
InterruptCheck stop_on_interrupt();

}  // namespace lv::cli
