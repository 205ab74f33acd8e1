// The Python class `AgentJournal`: an agent journal owned by Python and passed to the agent
// evaluation methods of `Engine`. Like an engine, it belongs to the thread that created it.
#pragma once

#include <memory>

#include "python/module_state.hpp"
#include "runtime/agent.hpp"

namespace lv::py {

// Creates the AgentJournal type for `module` (a new reference, or null with an exception set).
PyObject* create_journal_type(PyObject* module) noexcept;

// The journal `obj` holds, or null with TypeError (not an AgentJournal, naming the argument) or
// RuntimeError (used from another thread) set.
const std::shared_ptr<AgentJournal>* journal_of(ModuleState& state, PyObject* obj,
                                                const char* arg_name) noexcept;

}  // namespace lv::py
