// The interactive session: `lorvane` with no argument on a terminal.
#pragma once

namespace lv::cli {

// Reads inputs with line editing and history until end of input (Ctrl-D), evaluating each in
// one session and printing its result or its error; returns the command's exit status.
int run_repl(bool agent);

}  // namespace lv::cli
