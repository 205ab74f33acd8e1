#include "vm/seq_data.hpp"

namespace lv {
namespace {

VMVec reversed(const VMVec& items) {
  auto out = VMVec().transient();
  for (auto it = items.rbegin(); it != items.rend(); ++it) out.push_back(*it);
  return std::move(out).persistent();
}

// Elements [start, end) of `items` in storage order; start < end <= items.size(). A prefix that
// keeps at least half the elements pops the rest off a shared copy, copying no element.
VMVec stored_range(const VMVec& items, std::size_t start, std::size_t end) {
  // The rest of a list: one persistent pop, without a transient's owner token.
  if (start == 0 && end + 1 == items.size()) return items.pop_back();
  if (start == 0 && items.size() - end <= end) {
    auto prefix = items.transient();
    while (prefix.size() > end) prefix.pop_back();
    return std::move(prefix).persistent();
  }
  auto range = VMVec().transient();
  for (std::size_t i = start; i < end; ++i) range.push_back(items[i]);
  return std::move(range).persistent();
}

}  // namespace

SeqData SeqData::of(SeqKind kind, VMVec items) {
  if (kind == SeqKind::List) return SeqData(reversed(items), kind);
  return SeqData(std::move(items), kind);
}

VMVec SeqData::elements() const { return is_list() ? reversed(storage_) : storage_; }

SeqData SeqData::as_kind(SeqKind kind) const {
  // The two kinds store opposite orders, so a change of kind reverses the storage.
  return kind == kind_ ? *this : SeqData(reversed(storage_), kind);
}

SeqData SeqData::slice(std::size_t start, std::size_t end) const {
  if (start >= end) return SeqData(kind_);
  // A list's logical [start, end) is its storage's [n - end, n - start), also last to first.
  const std::size_t n = size();
  if (is_list()) return SeqData(stored_range(storage_, n - end, n - start), kind_);
  return SeqData(stored_range(storage_, start, end), kind_);
}

}  // namespace lv
