// Small builders of VM values and heap payloads shared by the heap and collector tests.
#pragma once

#include <initializer_list>
#include <utility>

#include "vm/heap.hpp"

namespace lv::test {

inline VMValue num(int64_t i) { return VMValue::integer(i); }
inline VMValue ref(HeapKey k) { return VMValue::heap_ref(k); }
inline SeqData seq_of(SeqKind kind, std::initializer_list<VMValue> items) {
  return SeqData::from_range(kind, items);
}
inline VMSet set_of(std::initializer_list<VMValue> items) {
  auto builder = VMSet().transient();
  for (const VMValue& v : items) builder.insert(v);
  return std::move(builder).persistent();
}
inline VMMap map_of(std::initializer_list<std::pair<VMValue, VMValue>> entries) {
  auto builder = VMMap().transient();
  for (const auto& [k, v] : entries) builder.assoc(k, v);
  return std::move(builder).persistent();
}

}  // namespace lv::test
