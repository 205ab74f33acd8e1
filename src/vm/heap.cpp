// The heap's slot table and allocation: inserting and removing cells (versions odd while occupied,
// bumped on removal so stale keys fail), the free list, and the content-hash interning of strings
// and compound constants. Nothing here collects; hashing and equality live in content_hash.cpp.
#include "vm/heap.hpp"

#include <limits>
#include <new>
#include <string>
#include <utility>

#include "common/siphash.hpp"

namespace lv {

Heap::Heap() noexcept = default;
// Builds an empty heap and swaps with `other`, so the moved-from heap is left as a new one: no
// chunks, only the sentinel slot, threshold back at kMinThreshold.
Heap::Heap(Heap&& other) noexcept : Heap() { swap(other); }
Heap& Heap::operator=(Heap&& other) noexcept {
  // The old contents move into the temporary and are destroyed with it when the statement ends.
  Heap(std::move(other)).swap(*this);
  return *this;
}
Heap::~Heap() = default;

// Exchanges every field; a field added to Heap but left out here would stay behind in the
// moved-from heap on a move.
void Heap::swap(Heap& other) noexcept {
  using std::swap;
  swap(chunks_, other.chunks_);
  swap(slot_count_, other.slot_count_);
  swap(free_head_, other.free_head_);
  swap(live_, other.live_);
  swap(threshold_, other.threshold_);
  swap(inhibit_depth_, other.inhibit_depth_);
  swap(mark_work_, other.mark_work_);
  swap(node_bytes_at_sweep_, other.node_bytes_at_sweep_);
  swap(node_byte_budget_, other.node_byte_budget_);
  swap(fresh_version_, other.fresh_version_);
  swap(seq_intern_, other.seq_intern_);
  swap(set_intern_, other.set_intern_);
  swap(map_intern_, other.map_intern_);
  swap(variant_intern_, other.variant_intern_);
  swap(string_intern_, other.string_intern_);
}

// ---- slot table ---------------------------------------------------------------------------------

HeapKey Heap::insert_cell(GcCell cell) {
  // The free list comes first; index 0 doubles as its end, since the sentinel slot is never freed.
  uint32_t index = free_head_;
  if (index != 0) {
    free_head_ = slot(index).next_free;
  } else {
    if (slot_count_ == std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
    index = slot_count_;
    // A new chunk starts exactly where the previous ones end.
    const unsigned width = static_cast<unsigned>(std::bit_width(index));
    // Chunk c >= 1 covers indices [16 << (c-1), 16 << c): index 15 has width 4 and lands in chunk
    // 0, index 16 has width 5 and chunk 1, index 32 has width 6 and chunk 2, whose 32 slots start
    // at 32.
    const size_t chunk = width > kFirstChunkBits ? width - kFirstChunkBits : 0;
    // A chunk that release_slots_from kept above the range already exists; its slots keep their
    // versions rather than being reset.
    if (chunk == chunks_.size()) {
      const size_t size = chunk_size(chunk);
      chunks_.push_back(std::make_unique<Slot[]>(size));
      // fresh_version_ is always even, so the new slots start vacant and above any version a key
      // to a given-back chunk could carry.
      for (size_t i = 0; i < size; ++i) chunks_.back()[i].version = fresh_version_;
    }
    ++slot_count_;
  }
  Slot& s = slot(index);
  std::construct_at(&s.cell, std::move(cell));
  // The slot's version is even while vacant, so this makes it odd (occupied) and the key below
  // carries that odd version.
  s.version |= 1;
  ++live_;
  return HeapKey{index, s.version};
}

void Heap::remove(uint32_t index) noexcept {
  Slot& s = slot(index);
  std::destroy_at(&s.cell);
  // The largest version is odd, so it is the last occupied version; incrementing wraps it to 0,
  // which sweep reads as a retired slot and keeps inside the range.
  const bool exhausted = s.version == std::numeric_limits<uint32_t>::max();
  ++s.version;  // even again: every key to the old object is now stale
  --live_;
  // A slot whose version would wrap is retired rather than reused, so no old key can ever match
  // a later occupant.
  if (exhausted) return;
  s.next_free = free_head_;
  free_head_ = index;
}

HeapKey Heap::insert_constant(HeapObject obj) {
  // No content hash and no intern entry: every call makes a distinct object.
  return insert_cell(GcCell{std::move(obj), {}, false});
}

// ---- interning ----------------------------------------------------------------------------------

absl::flat_hash_map<uint64_t, HeapKey>* Heap::intern_table(ObjectKind kind) noexcept {
  // Shares the switch with the const overload.
  return const_cast<absl::flat_hash_map<uint64_t, HeapKey>*>(
      std::as_const(*this).intern_table(kind));
}

const absl::flat_hash_map<uint64_t, HeapKey>* Heap::intern_table(ObjectKind kind) const noexcept {
  // Only strings, sequences, sets, maps and variants have tables; for every other kind
  // find_interned answers none.
  switch (kind) {
    case ObjectKind::String:
      return &string_intern_;
    case ObjectKind::Seq:
      return &seq_intern_;
    case ObjectKind::Set:
      return &set_intern_;
    case ObjectKind::Map:
      return &map_intern_;
    case ObjectKind::Variant:
      return &variant_intern_;
    case ObjectKind::Closure:
    case ObjectKind::ClosureTemplate:
    case ObjectKind::Continuation:
    case ObjectKind::Atom:
    case ObjectKind::Optic:
    case ObjectKind::KeyBox:
    case ObjectKind::Regex:
    case ObjectKind::Effect:
    case ObjectKind::NativeState:
      return nullptr;
  }
  return nullptr;
}

std::optional<HeapKey> Heap::find_interned(const HeapObject& obj, uint64_t hash) const {
  const auto* table = intern_table(kind_of(obj));
  if (table == nullptr) return std::nullopt;
  // Each table maps one hash to one key, so of two unequal objects with the same hash only the
  // later entered is found.
  const auto it = table->find(hash);
  if (it == table->end()) return std::nullopt;
  const HeapObject* existing = get(it->second);
  // An entry whose object was freed is only dropped at the next sweep.
  if (existing == nullptr || kind_of(*existing) != kind_of(obj)) return std::nullopt;
  // Strings are compared by bytes alone; compounds structurally (a hash collision between
  // unequal objects is possible and must not merge them).
  if (const auto* text = std::get_if<std::string>(&obj)) {
    if (*std::get_if<std::string>(existing) != *text) return std::nullopt;
  } else if (!structurally_equal(*existing, obj)) {
    return std::nullopt;
  }
  return it->second;
}

uint64_t Heap::string_intern_hash(std::string_view text) noexcept {
  ContentHasher hasher;
  hasher.write_u8(7);
  hasher.write(text.data(), text.size());
  hasher.write_u8(0xFF);
  return hasher.finish();
}

HeapKey Heap::intern_string(std::string_view text) {
  const uint64_t hash = string_intern_hash(text);
  // A different string with the same hash falls through: a new string is allocated and takes over
  // the entry, and the older one is no longer found by its text.
  if (const auto it = string_intern_.find(hash); it != string_intern_.end()) {
    const auto* existing = get_as<std::string>(it->second);
    if (existing != nullptr && *existing == text) return it->second;
  }
  const HeapKey key = insert_cell(GcCell{std::string(text), hash, false});
  string_intern_.insert_or_assign(hash, key);
  return key;
}

std::optional<HeapKey> Heap::find_interned_string(std::string_view text) const {
  const auto it = string_intern_.find(string_intern_hash(text));
  if (it == string_intern_.end()) return std::nullopt;
  const auto* existing = get_as<std::string>(it->second);
  // Never allocates; a string displaced from the table by a colliding hash answers none here.
  if (existing == nullptr || *existing != text) return std::nullopt;
  return it->second;
}

HeapKey Heap::intern_compound(HeapObject obj) {
  const std::optional<uint64_t> hash = compute_collection_hash(obj);
  // An object with no content hash is allocated un-interned, so two equal ones stay two objects.
  if (!hash) return insert_constant(std::move(obj));
  if (const auto existing = find_interned(obj, *hash)) return *existing;
  const ObjectKind kind = kind_of(obj);
  const HeapKey key = insert_cell(GcCell{std::move(obj), *hash, false});
  // The entry replaces any earlier one under the same hash.
  intern_table(kind)->insert_or_assign(*hash, key);
  return key;
}

HeapKey Heap::intern_seq_constant(SeqData seq) { return intern_compound(std::move(seq)); }
HeapKey Heap::intern_map_constant(VMMap map) { return intern_compound(std::move(map)); }
HeapKey Heap::intern_set_constant(VMSet set) { return intern_compound(std::move(set)); }
HeapKey Heap::intern_variant(VariantInstance instance) {
  return intern_compound(std::move(instance));
}

}  // namespace lv
