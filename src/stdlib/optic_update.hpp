// Updating through optics: `over` applies a function at every focus, `sett` puts a value there.
// Data never changes: an update rebuilds the containers on the path to each changed focus and
// shares everything else, and a container none of whose parts changed is returned as it was
// (the same object), so an update that changes nothing returns its argument. Keys and set
// members an update produces are made canonical like every other map or set insertion.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "stdlib/optic_focus.hpp"
#include "stdlib/optic_program.hpp"
#include "vm/effects.hpp"

namespace lv {

struct NativeFrameView;

// (over optic f data)
Result<NativeStepResult, VMError> over_step(VM& vm, NativeFrameView frame, bool resumed);
// (sett optic value data)
Result<NativeStepResult, VMError> sett_step(VM& vm, NativeFrameView frame, bool resumed);

// ---- shared by the update procedures ----

using Changes = std::vector<std::pair<size_t, VMValue>>;

// Whether `b` may stand for `a` in a result: the same immediate (floats bit for bit, so -0.0
// replaces 0.0) or the same object.
bool same_value(const VMValue& a, const VMValue& b);

// The sett rule of one step that needs no callback (all but Filtered, When, First, Custom): the
// new data, or the type error's text.
DirectRead set_direct(VM& vm, const OpticStep& step, VMValue value, VMValue data);

// The sequence `data` with `changes` applied, or `data` itself when there are none.
VMValue seq_with_changes(VM& vm, VMValue data, const Changes& changes);
// `node` with its deep children (see deep_child) at the changed positions replaced: a
// sequence of the same kind, a map with the same keys, a variant through interning. `entries`
// is the map's entry snapshot deep_child filled.
VMValue node_with_children(VM& vm, VMValue node, const Changes& changes,
                           const std::vector<VMValue>& entries);

}  // namespace lv
