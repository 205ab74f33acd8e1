// Documentation entries of definitions: what `def`, `defn` and `defmacro` docstrings and the
// native table record under a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reader/value.hpp"

namespace lv {

enum class DefKind : uint8_t { Def = 0, Defn = 1, Defmacro = 2, Native = 3 };

struct DocEntry {
  std::optional<Span> span;  // the defining form
  std::string docstring;
  DefKind kind = DefKind::Def;
};

}  // namespace lv
