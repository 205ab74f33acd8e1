// An optic decoded for one reading or update: its steps in a flat array, so that a composition is
// a range of steps and "the rest" of it a suffix of that range. Nested compositions are spliced
// into the range that holds them, which reads and updates alike (a composition at the head of
// the steps left is replaced by its parts); an empty composition is kept as one step where
// removing it would change what precedes it (at the end of a range). A `First` step refers to
// its inner optic's own range. Keys are made canonical once, here.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/heap_object.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// How a Filtered or When step decides: by calling `key`, by the truthiness of the focus's entry
// under the keyword `key`, or never (a boxed value that is neither).
enum class PredicateKind : uint8_t { Call, Keyword, Never };

struct OpticStep {
  OpticKind::Tag tag = OpticKind::Tag::Each;
  CompareOp op = CompareOp::Eq;  // Compare
  PredicateKind predicate = PredicateKind::Call;
  int64_t index = 0;                // Index
  std::optional<int64_t> from, to;  // Slice
  // Key, FalsyKey, Compare: the key (canonical); Filtered, When: the predicate; Custom: getter.
  VMValue key;
  VMValue other;  // Custom: the setter; Compare: the value compared with
  // First: the inner optic's steps; and, once an update has needed them, the inner steps
  // followed by the steps after this one (`joined_end` > 0).
  uint32_t inner_begin = 0, inner_end = 0;
  uint32_t joined_begin = 0, joined_end = 0;
  // This step and every one after it in its range are path steps (see is_path_step).
  bool path_to_end = false;
};

// Whether a step has at most one focus and reaches it without calling back: a key, an index,
// Some, a path predicate, or a filter on a keyword. An update through such steps alone needs no
// frame of its own.
bool is_path_step(const OpticStep& step);

struct OpticProgram {
  std::vector<OpticStep> steps;
  uint32_t begin = 0, end = 0;  // the optic's own steps
  bool composed = false;        // the optic is a composition (view-all drops failing branches)

  // The steps of First step `first` followed by those in [first + 1, list_end), made on first
  // use. Appends to `steps`: references into it do not survive the call.
  std::pair<uint32_t, uint32_t> joined(uint32_t first, uint32_t list_end);

  // Calls `visit` with every value the steps hold.
  template <class F>
  void for_each_value(F&& visit) const {
    for (const OpticStep& step : steps) {
      visit(step.key);
      visit(step.other);
    }
  }
};

// The program of the optic `optic` stands for (the conversions of get_optic: keywords, symbols,
// strings, integers, vectors and optic objects), without allocating optic objects. Fails with
// get_optic's errors and with those of malformed optic objects ("expected a key box", "compose
// requires optics", "first requires an optic"). Runs with collection held off; nesting costs
// heap, not C stack.
Result<OpticProgram, VMError> decode_optic(VM& vm, VMValue optic);

}  // namespace lv
