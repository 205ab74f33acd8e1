// The syntax of vector and map patterns, shared by the patterns matched at run time (parameters,
// match arms) and the binding patterns of let and of handler parameters: both accept the same
// shapes and report the same errors. Parsing only takes a pattern apart; the callers compile the
// parts.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "compiler/compile_error.hpp"
#include "compiler/form_shapes.hpp"
#include "reader/value.hpp"

namespace lv {

// [p1 p2 & rest :as name]: the positional patterns, the rest pattern and the :as symbol.
struct VectorPatternParts {
  std::vector<const Value*> positional;
  const Value* rest = nullptr;
  const Value* as = nullptr;
};
Result<VectorPatternParts, CompileError> parse_vector_pattern(const ValueVec& items,
                                                              const std::optional<Span>& span);

// {:keys [a] :strs [b] :syms [c] :or {a 1} :as m p :k}, in the map's iteration order: the names
// under :keys, :strs and :syms (simple symbols), every :or entry (name form, default form), the
// :as symbol and the explicit (pattern, lookup key) pairs.
struct MapPatternParts {
  std::vector<const Value*> keys, strs, syms;
  std::vector<std::pair<const Value*, const Value*>> defaults;
  const Value* as = nullptr;
  std::vector<std::pair<const Value*, const Value*>> pairs;
};
Result<MapPatternParts, CompileError> parse_map_pattern(const ValueMap& map,
                                                        const std::optional<Span>& span);

}  // namespace lv
