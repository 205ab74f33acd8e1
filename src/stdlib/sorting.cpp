// Numbers compare by exact value: an Int or Ratio against a Float is decided on the float's exact
// binary value, never by rounding the exact number to a double (which would call 2^53 + 1 equal
// to 2^53 and break transitivity in a mix of kinds). A comparator sort keeps its whole merge in
// its frame's slots, so an effect in the comparator can capture it and the collector can run.
#include "stdlib/sorting.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "stdlib/args.hpp"
#include "stdlib/collections_elements.hpp"
#include "stdlib/higher_order.hpp"
#include "vm/numbers.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// ---- the natural order ------------------------------------------------------------------------

// The kinds in their sorting order.
enum class KindRank : uint8_t { Nil, Boolean, Number, String, Keyword, Symbol, Other };

KindRank rank_of(const Heap& heap, VMValue v) {
  switch (v.tag()) {
    case VMTag::Nil: return KindRank::Nil;
    case VMTag::Bool: return KindRank::Boolean;
    case VMTag::Int:
    case VMTag::Float:
    case VMTag::Ratio: return KindRank::Number;
    case VMTag::Keyword: return KindRank::Keyword;
    case VMTag::Symbol: return KindRank::Symbol;
    case VMTag::HeapRef: return heap.get_as<std::string>(v) ? KindRank::String : KindRank::Other;
    case VMTag::NativeFn: return KindRank::Other;
  }
  return KindRank::Other;
}

// x (a fraction with a positive denominator, as every Int and Ratio is) against a non-NaN double.
std::weak_ordering compare_exact_with_float(VMRatio x, double f) {
  if (std::isinf(f)) return f > 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  // f = m * 2^shift exactly, with |m| < 2^53 (m = 0 for a zero f).
  int exponent = 0;
  const double mantissa = std::frexp(f, &exponent);
  const Int128 m = static_cast<int64_t>(std::ldexp(mantissa, 53));
  const int shift = exponent - 53;
  const Int128 n = x.numer, d = x.denom;
  if (shift >= 0) {
    // From shift 12 on, |f| >= 2^64, beyond every Int and Ratio: the sign decides.
    if (shift >= 12) return f > 0 ? std::weak_ordering::less : std::weak_ordering::greater;
    // |m * 2^shift| < 2^64 and d < 2^63, so the product fits.
    return n <=> m * (Int128{1} << shift) * d;
  }
  // n/d against m*d / 2^k, i.e. the integer n against t = m*d / 2^k = floor + rem / 2^k. Since
  // |m*d| < 2^116, every k from 117 on gives the same floor (0 or -1) and a non-zero rem when
  // m*d is, so k is capped to keep the shift defined.
  const int k = std::min(-shift, 120);
  const Int128 product = m * d;
  const Int128 floor = product >> k;  // arithmetic shift: rounds toward negative infinity
  const Int128 rem = product - floor * (Int128{1} << k);
  if (n != floor) return n <=> floor;
  return rem != 0 ? std::weak_ordering::less : std::weak_ordering::equivalent;
}

bool is_nan(VMValue v) { return v.is(VMTag::Float) && std::isnan(v.as_float()); }

std::weak_ordering compare_numbers(VMValue a, VMValue b) {
  const bool a_nan = is_nan(a), b_nan = is_nan(b);
  if (a_nan || b_nan) return a_nan <=> b_nan;
  if (a.is(VMTag::Float) && b.is(VMTag::Float)) return std::weak_order(a.as_float(), b.as_float());
  if (a.is(VMTag::Float)) return 0 <=> compare_exact_with_float(*ratio_parts(b), a.as_float());
  if (b.is(VMTag::Float)) return compare_exact_with_float(*ratio_parts(a), b.as_float());
  return compare_fractions(*ratio_parts(a), *ratio_parts(b));
}

// The elements `sort` and `sort-by` accept: nil, a sequence's or a set's; maps are refused.
Result<std::vector<VMValue>, VMError> sortable_elements(VM& vm, VMValue coll,
                                                        std::string_view message) {
  const SeqData items = LV_TRY(collection_items(vm, coll, MapItems::Rejected, message));
  return std::vector<VMValue>(items.begin(), items.end());
}

VMValue new_list(VM& vm, const std::vector<VMValue>& items) {
  return new_sequence(vm, SeqData::from_range(SeqKind::List, items));
}

}  // namespace

std::weak_ordering natural_order(const VM& vm, VMValue a, VMValue b) {
  // Fast path: the common sort of plain integers.
  if (a.is(VMTag::Int) && b.is(VMTag::Int)) return a.as_int() <=> b.as_int();
  const Heap& heap = vm.heap();
  const KindRank rank = rank_of(heap, a);
  if (const KindRank other = rank_of(heap, b); rank != other) return rank <=> other;
  switch (rank) {
    case KindRank::Nil:
    case KindRank::Other: return std::weak_ordering::equivalent;
    case KindRank::Boolean: return a.as_bool() <=> b.as_bool();
    case KindRank::Number: return compare_numbers(a, b);
    // Byte order of UTF-8 text is code-point order (char_traits compares bytes unsigned).
    case KindRank::String: return *heap.get_as<std::string>(a) <=> *heap.get_as<std::string>(b);
    case KindRank::Keyword:
    case KindRank::Symbol:
      if (a.as_name() == b.as_name()) return std::weak_ordering::equivalent;
      return vm.interner().resolve(a.as_name()) <=> vm.interner().resolve(b.as_name());
  }
  return std::weak_ordering::equivalent;
}

// ---- sort with a comparator, one call per step ------------------------------------------------

namespace {

// The slots of `sort`, after its arguments: the element count, the merge's position (run width,
// run start, the next left and right elements, the next output place), which comparator call is
// pending, where the source and destination buffers start, then the two buffers of n slots each.
// Buffer positions are frame-relative, so the state survives a capture that reinstates the frame
// elsewhere on the stack.
enum : size_t {
  kComparator,
  kColl,
  kCount,
  kWidth,
  kRunStart,
  kLeft,
  kRight,
  kOut,
  kPending,
  kFromBase,
  kToBase,
  kBuffers
};
// The call a resumed step answers: (comparator x y), or, after that answered false,
// (comparator y x); x is the right run's element and y the left run's.
enum : int64_t { kForwardCall, kBackwardCall };

// The bottom-up merge of stable_merge_sort, unrolled into the frame's slots: one merge position
// per comparison, one comparison per step.
class FrameMerge {
 public:
  explicit FrameMerge(NativeFrameView& frame) : frame_(frame) {}

  size_t get(size_t slot) const { return static_cast<size_t>(frame_.slot(slot).as_int()); }
  void put(size_t slot, size_t value) {
    frame_.set(slot, VMValue::integer(static_cast<int64_t>(value)));
  }
  VMValue source(size_t i) const { return frame_.slot(get(kFromBase) + i); }
  // The run start and its two limits, clamped to the count as in stable_merge_sort.
  size_t mid() const { return std::min(get(kRunStart) + get(kWidth), get(kCount)); }
  size_t hi() const { return std::min(mid() + get(kWidth), get(kCount)); }

  void begin_run(size_t start) {
    put(kRunStart, start);
    put(kLeft, start);
    put(kRight, mid());
    put(kOut, start);
  }
  // Moves the source element at `from_slot` (kLeft or kRight) to the output and advances both.
  void take(size_t from_slot) {
    const size_t i = get(from_slot), out = get(kOut);
    frame_.set(get(kToBase) + out, source(i));
    put(from_slot, i + 1);
    put(kOut, out + 1);
  }
  // Copies what is left of both runs once one is exhausted, then moves to the next run, or to
  // the next pass with the buffers' roles swapped.
  void finish_run() {
    const size_t mid_at = mid(), hi_at = hi();
    while (get(kLeft) < mid_at) take(kLeft);
    while (get(kRight) < hi_at) take(kRight);
    const size_t next = get(kRunStart) + 2 * get(kWidth);
    if (next < get(kCount)) return begin_run(next);
    const size_t from = get(kFromBase);
    put(kFromBase, get(kToBase));
    put(kToBase, from);
    put(kWidth, 2 * get(kWidth));
    begin_run(0);
  }

 private:
  NativeFrameView& frame_;
};

}  // namespace

// Each bound on an index comes from the run limits alone, never from an answer, so a comparator
// that contradicts itself still yields a permutation after at most n log n comparisons (each one
// or two calls).
Result<NativeStepResult, VMError> sort_step(VM& vm, NativeFrameView frame, bool resumed) {
  if (!resumed) LV_TRY(require_args_between(frame.args(), 1, 2));
  FrameMerge merge(frame);
  const VMValue comparator = frame.slot(kComparator);
  if (!resumed) {
    if (frame.argc == 1) {
      // Fast path: the natural order needs no callbacks, so the whole sort is this one step.
      std::vector<VMValue> items =
          LV_TRY(sortable_elements(vm, frame.slot(0), "sort requires a collection"));
      stable_merge_sort(items, [&](VMValue x, VMValue y) { return natural_order(vm, x, y) < 0; });
      return new_list(vm, items);
    }
    const SeqData items = LV_TRY(collection_items(vm, frame.slot(kColl), MapItems::Rejected,
                                                  "sort requires a collection"));
    const size_t n = items.size();
    for (size_t slot = kCount; slot < kBuffers; ++slot) frame.push(VMValue::integer(0));
    merge.put(kCount, n);
    merge.put(kWidth, 1);
    merge.put(kFromBase, kBuffers);
    merge.put(kToBase, kBuffers + n);
    for (const VMValue& item : items) frame.push(item);
    for (size_t i = 0; i < n; ++i) frame.push(VMValue());
    merge.begin_run(0);
  } else {
    // Ties take the left run's element: that is what keeps the sort stable. A negative Int or
    // true from (comparator x y) puts x first; false asks (comparator y x), and a positive Int
    // from that puts x first; any other answer does not.
    const VMValue answer = frame.pop();
    bool x_first = false;
    if (frame.slot(kPending).as_int() == kBackwardCall) {
      x_first = answer.is(VMTag::Int) && answer.as_int() > 0;
    } else if (answer.is(VMTag::Int)) {
      x_first = answer.as_int() < 0;
    } else if (answer.is(VMTag::Bool)) {
      if (!answer.as_bool()) {
        merge.put(kPending, kBackwardCall);
        frame.push(merge.source(merge.get(kLeft)));
        frame.push(merge.source(merge.get(kRight)));
        return NativeCall{comparator, 2};
      }
      x_first = true;
    }
    merge.take(x_first ? kRight : kLeft);
  }
  for (;;) {
    const size_t n = merge.get(kCount);
    if (merge.get(kWidth) >= n) {
      return new_sequence(
          vm, SeqData::from_range(SeqKind::List, frame.slots(merge.get(kFromBase)).first(n)));
    }
    if (merge.get(kLeft) < merge.mid() && merge.get(kRight) < merge.hi()) {
      merge.put(kPending, kForwardCall);
      frame.push(merge.source(merge.get(kRight)));
      frame.push(merge.source(merge.get(kLeft)));
      return NativeCall{comparator, 2};
    }
    merge.finish_run();
  }
}

// Each key is computed once, in element order, before any comparison. Slots: keyfn, coll, then
// the items, the next index, the keys so far.
Result<NativeStepResult, VMError> sort_by_step(VM& vm, NativeFrameView frame, bool resumed) {
  enum : size_t { kKeyFn, kColl, kItems, kNext, kKeys };
  if (!resumed) {
    LV_TRY(require_exact_args(frame.args(), 2));
    frame.push(LV_TRY(items_value(vm, frame.slot(kColl), MapItems::Rejected,
                                  "sort-by requires a collection")));
    frame.push(VMValue::integer(0));
  }
  const SeqData* found = vm.heap().get_as<SeqData>(frame.slot(kItems));
  const SeqData items = found ? *found : SeqData::from_range(SeqKind::List, std::span<const VMValue>());
  const auto next = static_cast<size_t>(frame.slot(kNext).as_int());
  if (next < items.size()) {
    frame.set(kNext, VMValue::integer(static_cast<int64_t>(next + 1)));
    frame.push(items[next]);
    return NativeCall{frame.slot(kKeyFn), 1};
  }
  struct Keyed {
    VMValue key;
    VMValue item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  const std::span<const VMValue> keys = frame.slots(kKeys);
  for (size_t i = 0; i < items.size(); ++i) keyed.push_back({keys[i], items[i]});
  stable_merge_sort(
      keyed, [&](const Keyed& x, const Keyed& y) { return natural_order(vm, x.key, y.key) < 0; });
  std::vector<VMValue> sorted;
  sorted.reserve(keyed.size());
  for (const Keyed& k : keyed) sorted.push_back(k.item);
  return new_list(vm, sorted);
}

}  // namespace lv
