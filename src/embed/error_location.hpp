// Where an evaluation failed, in the terms a host shows a person: source names resolved and lines
// and columns counted from 1, for the error itself and for each frame of its stack trace. Columns
// count code points (a tab is one), as Python's do.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/interner.hpp"
#include "runtime/runtime.hpp"

namespace lv::embed {

struct SourceLocation {
  std::optional<std::string> source;
  std::optional<size_t> line, column;
};

// One frame of a failed run: the function's name ("<anonymous>" when it has none) and where it
// was when the error passed through it (the failing instruction or the call it made).
struct TraceEntry {
  std::string function;
  SourceLocation location;
};

struct ErrorPlace {
  SourceLocation at;               // of the innermost span the error has
  std::vector<TraceEntry> trace;   // innermost first
};

// The 1-based line and column of the byte `offset` of `text` (clamped to its end).
SourceLocation location_in_text(std::string_view text, size_t offset,
                                std::optional<std::string> source);

// The place of `error`, raised while evaluating `text` under the name `source`. Spans of compiled
// code carry their own line and column (their text may be long gone); a reader error's span has
// only offsets into `text`, the one text it can be about.
ErrorPlace locate_error(const EvalError& error, const Interner& names, std::string_view text,
                        std::string_view source);

}  // namespace lv::embed
