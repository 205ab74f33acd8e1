// Reading through optics: `view` (one focus, nil when there is none) and `view-all` (every
// focus, in order, as a new vector). Both are resumable natives running on the optic machine,
// so predicates and lens getters written in the language run as ordinary calls.
#pragma once

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/effects.hpp"

namespace lv {

struct NativeFrameView;

// (view optic data)
Result<NativeStepResult, VMError> view_step(VM& vm, NativeFrameView frame, bool resumed);
// (view-all optic data)
Result<NativeStepResult, VMError> view_all_step(VM& vm, NativeFrameView frame, bool resumed);

}  // namespace lv
