// Numbers compare by exact value: an Int or Ratio against a Float is decided on the float's exact
// binary value, never by rounding the exact number to a double (which would call 2^53 + 1 equal
// to 2^53 and break transitivity in a mix of kinds).
#include "stdlib/sorting.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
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

// ---- comparators ------------------------------------------------------------------------------

// A user comparator as the merge sort's "x goes before y". (comparator x y) answering a negative
// Int or true puts x first; answering false asks (comparator y x), and a positive Int from that
// puts x first; any other answer does not. The first failing call is kept and every later test
// answers false without calling, so the sort runs out quickly and the native reports the failure.
class ComparatorCalls {
 public:
  ComparatorCalls(VM& vm, VMValue comparator) : vm_(vm), comparator_(comparator) {}

  bool operator()(VMValue x, VMValue y) {
    const std::optional<VMValue> forward = call(x, y);
    if (!forward) return false;
    if (forward->is(VMTag::Int)) return forward->as_int() < 0;
    if (!forward->is(VMTag::Bool)) return false;
    if (forward->as_bool()) return true;
    const std::optional<VMValue> backward = call(y, x);
    return backward && backward->is(VMTag::Int) && backward->as_int() > 0;
  }

  // The error of the call that failed, if one did.
  std::optional<VMError> take_failure() { return std::move(failure_); }

 private:
  std::optional<VMValue> call(VMValue x, VMValue y) {
    if (failure_) return std::nullopt;
    auto answer = call_function(vm_, comparator_, {x, y});
    if (answer) return *answer;
    failure_ = std::move(answer.error());
    return std::nullopt;
  }

  VM& vm_;
  VMValue comparator_;
  std::optional<VMError> failure_;
};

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

Result<VMValue, VMError> native_sort(VM& vm, std::span<const VMValue> args) {
  const GcInhibit hold(vm.heap());  // the comparator runs the interpreter; see higher_order.cpp
  LV_TRY(require_args_between(args, 1, 2));
  std::vector<VMValue> items =
      LV_TRY(sortable_elements(vm, args.back(), "sort requires a collection"));
  if (args.size() == 1) {
    stable_merge_sort(items, [&](VMValue x, VMValue y) { return natural_order(vm, x, y) < 0; });
    return new_list(vm, items);
  }
  ComparatorCalls goes_before(vm, args[0]);
  stable_merge_sort(items, goes_before);
  if (auto failure = goes_before.take_failure()) return fail(std::move(*failure));
  return new_list(vm, items);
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
