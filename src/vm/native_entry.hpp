// What the VM needs to know of a built-in native function: its name, its documentation and its
// body. The library of natives is handed to the VM when it is made; the VM itself knows none of
// them, so the standard library can depend on the VM and not the other way round.
#pragma once

#include <span>
#include <string_view>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/effects.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// Every native has this one signature: it checks its own arguments and reports failures as
// values, so the interpreter can call any of them through the same pointer.
using NativeFnPtr = Result<VMValue, VMError> (*)(VM& vm, std::span<const VMValue> args);

struct NativeEntry {
  std::string_view name;
  std::string_view doc;  // signature line, "\n", description; empty for the intrinsics
  NativeFnPtr func;
  // Set for the natives that call back into the language: the VM runs them step by step on a
  // frame of their own (`func` then only hands the call to the VM).
  NativeStepFn step = nullptr;
};

// A library of natives in index order, with static storage: native i is `natives[i]`, and host
// functions registered at run time are numbered from its size on.
using NativeLibrary = std::span<const NativeEntry>;

}  // namespace lv
