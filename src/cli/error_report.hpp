// How the command shows a failed evaluation: where it happened, then the stack trace the way
// Python shows one, most recent call last.
#pragma once

#include <string>

#include "embed/error.hpp"

namespace lv::cli {

// "file:line:column: message\n" (what is unknown of the place is left out), then, when the error
// passed through frames, "Traceback (most recent call last):" and one line per frame, a run of
// more than three equal lines shortened as Python shortens it.
std::string error_report(const embed::Error& error);

}  // namespace lv::cli
