// Sorting: the natives `sort` and `sort-by`, the natural order they use, and the merge sort under
// both. The natural order is a total preorder over every value, so a sort by it is well defined
// whatever the elements; the merge sort stays in bounds and terminates even under a comparator
// that contradicts itself, which a user-supplied one may.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/effects.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// (sort coll), (sort comparator coll) -> a list of coll's elements in order, equal ones kept in
// their original order (resumable: the comparator runs as an ordinary call, one per step).
Result<NativeStepResult, VMError> sort_step(VM& vm, NativeFrameView frame, bool resumed);
// (sort-by keyfn coll) -> a list of coll's elements in the natural order of their keys
// (resumable: the key function runs as an ordinary call).
Result<NativeStepResult, VMError> sort_by_step(VM& vm, NativeFrameView frame, bool resumed);

// The natural order: first by kind, ranked nil, booleans, numbers, strings, keywords, symbols,
// everything else. Within a rank: false before true; numbers by exact value whatever their kinds,
// NaN after every other number; strings by code point; keywords and symbols by their full text.
// Values of the last rank are all equivalent.
std::weak_ordering natural_order(const VM& vm, VMValue a, VMValue b);

// Sorts `items` stably by `less` (a strict "goes before" test), bottom-up: sorted runs of width
// 1, 2, 4, ... are merged pairwise through a scratch buffer. Every index is bounded by the run
// limits alone, so a comparator that answers inconsistently yields some permutation of the items,
// never an access out of bounds, and the number of comparisons stays O(n log n).
template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less&& less) {
  const size_t n = items.size();
  std::vector<T> scratch(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &scratch;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(mid + width, n);
      size_t left = lo, right = mid, out = lo;
      // Ties take the left run's element first: that is what keeps the sort stable.
      while (left < mid && right < hi) {
        (*to)[out++] = less((*from)[right], (*from)[left]) ? (*from)[right++] : (*from)[left++];
      }
      std::copy(from->begin() + left, from->begin() + mid, to->begin() + out);
      std::copy(from->begin() + right, from->begin() + hi, to->begin() + out + (mid - left));
    }
    std::swap(from, to);
  }
  if (from != &items) items.swap(scratch);
}

}  // namespace lv
