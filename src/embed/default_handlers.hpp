// The host handlers an engine installs by default for the built-in `console` and `random`
// effects. They answer every operation by resuming; an operation they do not know gives nil.
#pragma once

#include "vm/vm.hpp"

namespace lv::embed {

// print, println and read-line on the process's standard output and input (file descriptors 1
// and 0), not on any stream object of the host's. A string is printed as its own text; any
// other value in its readable form.
NativeHandler console_handler();

// rand (a float in [0, 1)) and rand-int (an integer in [0, n) for a positive n), from a
// generator per thread seeded by the operating system.
NativeHandler random_handler();

}  // namespace lv::embed
