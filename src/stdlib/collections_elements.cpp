#include "stdlib/collections_elements.hpp"

#include <utility>

#include "common/utf8.hpp"
#include "stdlib/args.hpp"

namespace lv {

Result<SeqData, VMError> sequence_or_nil(const Heap& heap, VMValue value,
                                         std::string_view message) {
  if (value.is_nil()) return SeqData(SeqKind::List);
  if (const SeqData* seq = heap.get_as<SeqData>(value)) return *seq;
  return type_error(message);
}

Result<VMVec, VMError> elements_or_characters(VM& vm, VMValue value, std::string_view message) {
  if (const auto* text = vm.heap().get_as<std::string>(value)) {
    return string_characters(vm, *text, 0);
  }
  return LV_TRY(sequence_or_nil(vm.heap(), value, message)).elements();
}

Result<SeqData, VMError> collection_items(VM& vm, VMValue coll, MapItems maps,
                                          std::string_view message) {
  const Heap& heap = vm.heap();
  if (const auto* set = heap.get_as<VMSet>(coll)) {
    return SeqData::of(SeqKind::Vector, VMVec::from_range(*set));
  }
  if (const auto* found = heap.get_as<VMMap>(coll); found && maps == MapItems::AsPairs) {
    const VMMap map = *found;  // our own handle: the pairs are allocated while we iterate
    auto pairs = VMVec().transient();
    for (const auto& [key, value] : map) {
      const VMValue pair[] = {key, value};
      pairs.push_back(new_sequence(vm, SeqData::from_range(SeqKind::Vector, pair)));
    }
    return SeqData::of(SeqKind::Vector, std::move(pairs).persistent());
  }
  return sequence_or_nil(heap, coll, message);
}

VMVec string_characters(VM& vm, const std::string& text, size_t skip) {
  // The text is copied first: allocating the pieces must not read from a heap string.
  const std::string own = text;
  auto chars = VMVec().transient();
  size_t index = 0;
  for (size_t pos = 0; pos < own.size(); ++index) {
    const size_t len = decode_utf8(own, pos).len;
    if (index >= skip) chars.push_back(vm.alloc_string(own.substr(pos, len)));
    pos += len;
  }
  return std::move(chars).persistent();
}

std::optional<std::string> character_at(std::string_view text, int64_t index) {
  if (index < 0) return std::nullopt;
  int64_t at = 0;
  for (size_t pos = 0; pos < text.size(); ++at) {
    const size_t len = decode_utf8(text, pos).len;
    if (at == index) return std::string(text.substr(pos, len));
    pos += len;
  }
  return std::nullopt;
}

std::optional<VMValue> element_at(const SeqData& seq, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= seq.size()) return std::nullopt;
  return seq[static_cast<size_t>(index)];
}

VMValue new_sequence(VM& vm, VMVec items, SeqKind kind) {
  return new_sequence(vm, SeqData::of(kind, std::move(items)));
}

VMValue new_sequence(VM& vm, SeqData seq) { return vm.alloc(HeapObject(std::move(seq))); }

bool set_holds_equal(const Heap& heap, const VMSet& set, VMValue value) {
  // Fast path: an identical member is an equal one.
  if (set.contains(value)) return true;
  // Members are canonical keys, so where a value's equality is its own kind's the members it
  // can equal are found by hashing, not by a scan.
  switch (value.tag()) {
    case VMTag::Nil:
    case VMTag::Bool:
    case VMTag::Symbol:
    case VMTag::Keyword:
    case VMTag::NativeFn: return false;
    case VMTag::Int:
      // The one float an integer can equal is its own conversion; a ratio is normalised, so it
      // never equals an integer.
      return set.contains(VMValue::floating(static_cast<double>(value.as_int())));
    case VMTag::HeapRef:
      // A member string is interned, the only object of its text.
      if (const auto* text = heap.get_as<std::string>(value)) {
        const std::optional<HeapKey> interned = heap.find_interned_string(*text);
        return interned && set.contains(VMValue::heap_ref(*interned));
      }
      break;
    case VMTag::Float:
    case VMTag::Ratio: break;
  }
  // Slow path: numbers of other kinds and compound values (a list equals a vector, [1] equals
  // [1.0]) compare member by member.
  for (const VMValue& member : set) {
    if (heap.language_equal(member, value)) return true;
  }
  return false;
}

}  // namespace lv
