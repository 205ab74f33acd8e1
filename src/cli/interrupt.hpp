// Ctrl-C in the interactive session. The signal handler only sets an atomic flag; the session
// reads it at the prompt (to drop the line being typed) and after each evaluation (to drop its
// result). An evaluation already running cannot be stopped from here, so a second Ctrl-C while
// one is pending ends the command the usual way.
#pragma once

namespace lv::cli {

// Installs the handler (without SA_RESTART, so a blocked read returns and sees the flag).
void catch_interrupts();
// Whether Ctrl-C was pressed and not yet taken.
bool interrupt_pending();
// The same, clearing the flag.
bool take_interrupt();

}  // namespace lv::cli
