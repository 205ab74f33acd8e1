// The sequence natives (lists and vectors: see SeqData) and the natives that take any collection
// kind. Results are new heap objects built in one pass with transient builders; first, rest and
// cons of a list, and a result that keeps most of its argument's storage, share that storage.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <utility>

#include "common/utf8.hpp"
#include "stdlib/args.hpp"
#include "stdlib/collections.hpp"
#include "stdlib/collections_elements.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// Generated results (repeat, range) longer than this fail instead of exhausting memory: a count
// this large is a mistake, and building it would take gigabytes before failing at all.
constexpr uint64_t kMaxGeneratedLength = 100'000'000;

Result<void, VMError> check_generated_length(VM& vm, std::string_view native,
                                            uint64_t length) {
  if (length <= kMaxGeneratedLength) return vm.reserve_memory(length * sizeof(VMValue));
  return fail(VMError{
      VMError::ValueError{fmt::format("{} would build {} elements, more than the limit of {}",
                                      native, length, kMaxGeneratedLength)}});
}

// A count argument: negative counts as zero.
size_t non_negative(int64_t n) { return n < 0 ? 0 : static_cast<size_t>(n); }

// The number of elements of nil (none), a string (characters, or bytes when that is all the
// caller needs), a sequence, a map or a set; nothing for any other value.
std::optional<size_t> collection_size(const Heap& heap, VMValue coll, bool characters) {
  if (coll.is_nil()) return 0;
  if (const auto* text = heap.get_as<std::string>(coll)) {
    return characters ? utf8_length(*text) : text->size();
  }
  if (const auto* seq = heap.get_as<SeqData>(coll)) return seq->size();
  if (const auto* map = heap.get_as<VMMap>(coll)) return map->size();
  if (const auto* set = heap.get_as<VMSet>(coll)) return set->size();
  return std::nullopt;
}

}  // namespace

// ---- access -------------------------------------------------------------------------------

Result<VMValue, VMError> native_nth(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const int64_t index = LV_TRY(get_int(args[1], "index must be integer"));
  const VMValue fallback = args.size() > 2 ? args[2] : VMValue();
  if (args[0].is_nil()) return fallback;
  if (const auto* text = vm.heap().get_as<std::string>(args[0])) {
    std::optional<std::string> character = character_at(*text, index);
    return character ? vm.alloc_string(std::move(*character)) : fallback;
  }
  const SeqData* seq = vm.heap().get_as<SeqData>(args[0]);
  if (!seq) return type_error("nth requires a sequence");
  return element_at(*seq, index).value_or(fallback);
}

// first and rest read the sequence in place: they are the steps of every walk down a list, where
// a copied handle and a Result holding it cost as much as the work itself.
Result<VMValue, VMError> native_first(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  if (const auto* seq = vm.heap().get_as<SeqData>(args[0])) {
    return seq->empty() ? VMValue() : seq->front();
  }
  if (args[0].is_nil()) return VMValue();
  return type_error("first requires a sequence");
}

Result<VMValue, VMError> native_last(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const SeqData seq = LV_TRY(sequence_or_nil(vm.heap(), args[0], "last requires a sequence"));
  return seq.empty() ? VMValue() : seq.back();
}

Result<VMValue, VMError> native_rest(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  if (const auto* seq = vm.heap().get_as<SeqData>(args[0])) return new_sequence(vm, seq->rest());
  if (args[0].is_nil()) return new_sequence(vm, SeqData(SeqKind::List));
  return type_error("rest requires a sequence");
}

// ---- building -----------------------------------------------------------------------------

Result<VMValue, VMError> native_list(VM& vm, std::span<const VMValue> args) {
  return vm.make_list(args);
}

Result<VMValue, VMError> native_vector(VM& vm, std::span<const VMValue> args) {
  return new_sequence(vm, SeqData::from_range(SeqKind::Vector, args));
}

Result<VMValue, VMError> native_cons(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  if (const auto* tail = vm.heap().get_as<SeqData>(args[1])) {
    return new_sequence(vm, tail->cons(args[0]));
  }
  const VMVec tail = LV_TRY(elements_or_characters(vm, args[1], "cons requires a sequence"));
  return new_sequence(vm, SeqData::of(SeqKind::List, tail).cons(args[0]));
}

Result<VMValue, VMError> native_concat(VM& vm, std::span<const VMValue> args) {
  auto items = VMVec().transient();
  for (const VMValue& arg : args) {
    const SeqData seq = LV_TRY(sequence_or_nil(vm.heap(), arg, "concat requires sequences"));
    for (const VMValue& v : seq) items.push_back(v);
  }
  return new_sequence(vm, std::move(items).persistent(), SeqKind::List);
}

Result<VMValue, VMError> native_vec(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const SeqData seq = LV_TRY(sequence_or_nil(vm.heap(), args[0], "vec requires a sequence"));
  return new_sequence(vm, seq.as_kind(SeqKind::Vector));
}

Result<VMValue, VMError> native_seq(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const SeqData seq = LV_TRY(sequence_or_nil(vm.heap(), args[0], "seq requires a seqable"));
  if (seq.empty()) return VMValue();
  return new_sequence(vm, seq.as_kind(SeqKind::List));
}

Result<VMValue, VMError> native_reverse(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const SeqData seq = LV_TRY(sequence_or_nil(vm.heap(), args[0], "reverse requires a sequence"));
  return new_sequence(vm, seq.reversed_list());
}

Result<VMValue, VMError> native_repeat(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const size_t n = non_negative(LV_TRY(get_int(args[0], "repeat n must be integer")));
  LV_TRY(check_generated_length(vm, "repeat", n));
  const VMValue item = args[1];
  const auto items =
      std::views::iota(size_t{0}, n) | std::views::transform([item](size_t) { return item; });
  return new_sequence(vm, SeqData::from_range(SeqKind::List, items));
}

Result<VMValue, VMError> native_range(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  int64_t given[3] = {};
  const size_t used = std::min<size_t>(args.size(), 3);
  for (size_t i = 0; i < used; ++i) {
    given[i] = LV_TRY(get_int(args[i], "range requires integer arguments"));
  }
  const int64_t start = used == 1 ? 0 : given[0];
  const int64_t end = used == 1 ? given[0] : given[1];
  const int64_t step = used == 3 ? given[2] : 1;
  // The count is exact in 128 bits, and every value produced lies between start and end, so no
  // step can overflow however close the bounds are to the 64-bit limits.
  const __int128 span = step > 0 ? __int128{end} - start : __int128{start} - end;
  const __int128 stride = step > 0 ? __int128{step} : -__int128{step};
  const __int128 count = step == 0 || span <= 0 ? 0 : (span + stride - 1) / stride;
  LV_TRY(check_generated_length(vm, "range", static_cast<uint64_t>(count)));
  // A view rather than a buffer: the list is built straight into its last-to-first storage.
  const auto items =
      std::views::iota(uint64_t{0}, static_cast<uint64_t>(count)) |
      std::views::transform([start, step](uint64_t i) {
        return VMValue::integer(static_cast<int64_t>(start + static_cast<__int128>(i) * step));
      });
  return new_sequence(vm, SeqData::from_range(SeqKind::List, items));
}

// ---- taking and dropping --------------------------------------------------------------------

Result<VMValue, VMError> native_take(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 2));
  const size_t n = non_negative(LV_TRY(get_int(args[0], "take requires integer count")));
  const SeqData seq = LV_TRY(sequence_or_nil(vm.heap(), args[1], "take requires a sequence"));
  return new_sequence(vm, seq.slice(0, std::min(n, seq.size())));
}

Result<VMValue, VMError> native_drop(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 2));
  const size_t n = non_negative(LV_TRY(get_int(args[0], "drop requires integer count")));
  if (const auto* text = vm.heap().get_as<std::string>(args[1])) {
    return new_sequence(vm, string_characters(vm, *text, n), SeqKind::List);
  }
  const SeqData seq = LV_TRY(sequence_or_nil(vm.heap(), args[1], "drop requires a sequence"));
  return new_sequence(vm, seq.slice(std::min(n, seq.size()), seq.size()));
}

Result<VMValue, VMError> native_drop_last(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const bool counted = args.size() > 1;
  // The count is taken as an unsigned size: a negative one removes everything.
  const size_t n =
      counted ? static_cast<size_t>(LV_TRY(get_int(args[0], "drop-last n must be integer"))) : 1;
  const SeqData seq =
      LV_TRY(sequence_or_nil(vm.heap(), args[counted ? 1 : 0], "drop-last requires a sequence"));
  const size_t len = seq.size();
  return new_sequence(vm, seq.slice(0, len - std::min(n, len)).as_kind(SeqKind::Vector));
}

// ---- any collection -----------------------------------------------------------------------

Result<VMValue, VMError> native_count(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const auto size = collection_size(vm.heap(), args[0], /*characters=*/true);
  if (!size) return type_error("count requires a collection");
  return VMValue::integer(static_cast<int64_t>(*size));
}

Result<VMValue, VMError> native_empty_p(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const auto size = collection_size(vm.heap(), args[0], /*characters=*/false);
  if (!size) return type_error("empty? requires a collection");
  return VMValue::boolean(*size == 0);
}

Result<VMValue, VMError> native_empty(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const VMValue coll = args[0];
  const Heap& heap = vm.heap();
  if (coll.is_nil()) return VMValue();
  if (heap.get_as<std::string>(coll)) return vm.alloc_string("");
  if (const auto* seq = heap.get_as<SeqData>(coll)) return new_sequence(vm, SeqData(seq->kind()));
  if (heap.get_as<VMSet>(coll)) return vm.alloc(HeapObject(VMSet()));
  if (heap.get_as<VMMap>(coll)) return vm.alloc(HeapObject(VMMap()));
  return type_error("empty requires a collection");
}

// Lists grow at the front with the added values in argument order ((conj (list 3) 1 2) is
// (1 2 3)); vectors at the back; a map takes the first two elements of each added sequence that
// has them as a key and a value, and ignores every other added value.
Result<VMValue, VMError> native_conj(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const VMValue coll = args[0];
  const auto added = args.subspan(1);
  const Heap& heap = vm.heap();
  const SeqData* found_seq = heap.get_as<SeqData>(coll);
  if (coll.is_nil() || found_seq) {
    const SeqData seq = found_seq ? *found_seq : SeqData(SeqKind::List);
    if (seq.is_list()) return new_sequence(vm, seq.with_each_in_front(std::views::reverse(added)));
    // Persistent pushes rather than a transient: conj adds one value or a few, and a transient's
    // owner token costs an atomic increment.
    VMVec items = seq.elements();
    for (const VMValue& v : added) items = items.push_back(v);
    return new_sequence(vm, std::move(items), SeqKind::Vector);
  }
  if (const auto* set = heap.get_as<VMSet>(coll)) {
    return vm.alloc(HeapObject(with_members(vm, VMSet(*set), added)));
  }
  if (const auto* map = heap.get_as<VMMap>(coll)) {
    return vm.alloc(HeapObject(with_entries(vm, VMMap(*map), added)));
  }
  return type_error("conj requires a collection");
}

}  // namespace lv
