// The VM heap: a slot table of cells addressed by generational keys, content-hash intern tables
// that give structurally equal constants one identity, and a mark-and-sweep collector.
//
// Invariant: at every collection, every key stored in a live object or in a root is valid.
// Collections run only from `collect` (called by the VM at its collection points, with its roots)
// and never while the inhibit depth is non-zero; natives run with it raised (GcInhibit).
#pragma once

#include <absl/container/flat_hash_map.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collections/allocation.hpp"
#include "common/assert.hpp"
#include "common/result.hpp"
#include "vm/heap_object.hpp"
#include "vm/prototype.hpp"

namespace lv {

struct GcCell {
  HeapObject obj;
  std::optional<uint64_t> content_hash;  // present exactly for objects in an intern table
  bool marked = false;
};
// Kinds larger than a sequence are boxed in HeapObject; this keeps them so.
static_assert(sizeof(GcCell) <= 64, "a heap cell should stay small");

class Heap {
 public:
  static constexpr size_t kMinThreshold = 1024;
  static constexpr size_t kMinNodeBytes = size_t{16} << 20;

  Heap() noexcept;
  Heap(Heap&&) noexcept;
  Heap& operator=(Heap&&) noexcept;
  ~Heap();

  // ---- access ----
  // Reading through a key is a claim that its object is alive. `get`, `get_mut`, `get_as` and
  // `cell` answer null for the null key (index 0, the "no object" of optional fields); in checked
  // builds a stale key aborts there, so a value the collector freed is caught where it is read
  // instead of reading as nil. Code that legitimately asks whether a key is still alive (intern
  // tables, tests of the collector) uses `is_valid` or `try_get`.
  bool is_valid(HeapKey key) const noexcept;
  const GcCell* cell(HeapKey key) const noexcept;
  const HeapObject* get(HeapKey key) const noexcept;
  HeapObject* get_mut(HeapKey key) noexcept;
  // The liveness probes: null for any key that does not designate a live object.
  const HeapObject* try_get(HeapKey key) const noexcept;
  HeapObject* try_get_mut(HeapKey key) noexcept { return const_cast<HeapObject*>(try_get(key)); }
  // The object as alternative T when the key is valid and the object is of that kind, else null.
  template <class T>
  const T* get_as(HeapKey key) const noexcept {
    const HeapObject* obj = get(key);
    return obj ? std::get_if<T>(obj) : nullptr;
  }
  template <class T>
  const T* get_as(const VMValue& v) const noexcept {
    return v.is(VMTag::HeapRef) ? get_as<T>(v.as_key()) : nullptr;
  }
  size_t live_count() const noexcept;
  size_t slot_count() const noexcept;  // including the sentinel and vacant slots
  // Calls f(HeapKey, const GcCell&) for every occupied slot in index order.
  template <class F>
  void for_each_cell(F&& f) const;

  // ---- allocation (none of these collects; the VM checks `collection_due` first) ----
  HeapKey insert_constant(HeapObject obj);
  HeapKey intern_string(std::string_view text);
  HeapKey intern_seq_constant(SeqData seq);
  HeapKey intern_map_constant(VMMap map);
  HeapKey intern_set_constant(VMSet set);
  HeapKey intern_variant(VariantInstance instance);
  // The interned string whose text is `text`, if there is one; never allocates.
  std::optional<HeapKey> find_interned_string(std::string_view text) const;

  // ---- content hashing and structural equality (iterative: deep values cannot overflow) ----
  std::optional<uint64_t> hash_vmvalue(const VMValue& v) const;
  std::optional<uint64_t> compute_collection_hash(const HeapObject& obj) const;
  // Equality of identical content, what interning may merge: kinds must match all the way down.
  bool values_equal(const VMValue& a, const VMValue& b) const;
  bool structurally_equal(const HeapObject& x, const HeapObject& y) const;
  // The language's equality (Eq, =, literal patterns): as values_equal, but numbers compare
  // across kinds (1 = 1.0 = 2/2), a list equals a vector with equal elements, key boxes compare
  // their contents, regular expressions their patterns, and a map entry may match any entry of
  // the other map whose key is equal.
  bool language_equal(const VMValue& a, const VMValue& b) const;

  // ---- garbage collection ----
  uint32_t gc_inhibit_depth() const noexcept { return inhibit_depth_; }
  void inhibit() noexcept { ++inhibit_depth_; }
  void uninhibit() noexcept {
    if (inhibit_depth_ > 0) --inhibit_depth_;
  }
  size_t gc_threshold() const noexcept { return threshold_; }
  bool collection_due() const noexcept {
    return inhibit_depth_ == 0 &&
           (live_count() >= threshold_ ||
            collection_bytes_allocated() - node_bytes_at_sweep_ >= node_byte_budget_);
  }
  // What marking found besides heap objects: the prototypes that marked closures, templates and
  // continuations run, and the host functions (native indices from `first_tracked_native` up)
  // among the values of marked objects. The VM keeps those alive too.
  struct MarkFindings {
    uint32_t first_tracked_native = UINT32_MAX;
    std::vector<uint32_t> protos;
    std::vector<uint16_t> natives;
  };
  // Mark from `roots`, sweep, reset the threshold: a heap-only collection.
  void collect(std::span<const HeapKey> roots);
  // Marks everything reachable from `roots`; may be called several times before one sweep.
  void mark(std::span<const HeapKey> roots, MarkFindings* found = nullptr);
  // Appends the keys `obj` refers to (the references the collector follows).
  static void trace_object(const HeapObject& obj, std::vector<HeapKey>& worklist);
  // Frees what is unmarked, clears the marks, prunes the intern tables, gives back the unused
  // top of the slot range and sets the next threshold.
  void sweep();

  // ---- import of a compiler's heap ----
  // Moves every object of `other` into this heap, rewrites the keys they hold, and re-interns
  // internable objects against this heap's tables so equal constants stay one object. Returns
  // old key -> new key.
  KeyRemap import_from(Heap&& other);
  // Maps the unit-relative prototype indices of every closure template among `keys` through
  // `installed`. Fails, changing nothing, when an index is outside the unit.
  Result<void, std::string> remap_proto_refs(std::span<const uint32_t> installed,
                                             std::span<const HeapKey> keys);

  // ---- copy (heap_copy.cpp) ----
  // A heap holding a copy of every object of `source` in the same slot under the same version,
  // so every key valid in `source` designates the copy of its object here, and with the same
  // intern tables. The copy shares no mutable memory with `source` (persistent collections are
  // rebuilt node by node: their reference counts are plain integers) and `source` is only read,
  // so threads may copy one heap at once. `source` is at rest: no collection inhibited, no mark
  // set, and no resumable native's state (which cannot be copied) among its objects.
  static Heap copy_of(const Heap& source);

 private:
  // A slot holds a cell exactly while its version is odd; a vacant slot links the free list.
  struct Slot {
    uint32_t version = 0;
    uint32_t next_free = 0;  // vacant only; 0 ends the list (slot 0 is never free)
    union {
      GcCell cell;
    };
    Slot() noexcept {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (occupied()) cell.~GcCell();
    }
    bool occupied() const noexcept { return (version & 1) != 0; }
  };
  // Slots live in chunks that never move (chunk 0 holds kFirstChunk slots, chunk c >= 1 holds
  // kFirstChunk << (c - 1)), so a pointer from get() stays valid while other objects are
  // inserted; only removing its own object ends it.
  static constexpr unsigned kFirstChunkBits = 4;
  static constexpr uint32_t kFirstChunk = 1u << kFirstChunkBits;
  static constexpr size_t chunk_size(size_t chunk) noexcept {
    return chunk == 0 ? kFirstChunk : size_t{kFirstChunk} << (chunk - 1);
  }

  Slot& slot(uint32_t index) noexcept;
  const Slot& slot(uint32_t index) const noexcept;
  GcCell* cell_mut(HeapKey key) noexcept;
  const GcCell* try_cell(HeapKey key) const noexcept;
  HeapKey insert_cell(GcCell cell);
  void remove(uint32_t index) noexcept;
  // The existing interned object equal to `obj` (same kind, hash `hash`), if there is one.
  std::optional<HeapKey> find_interned(const HeapObject& obj, uint64_t hash) const;
  absl::flat_hash_map<uint64_t, HeapKey>* intern_table(ObjectKind kind) noexcept;
  const absl::flat_hash_map<uint64_t, HeapKey>* intern_table(ObjectKind kind) const noexcept;
  // Interns a compound object: the equal object already present, or `obj` entered with its hash;
  // an object without a content hash is inserted un-interned.
  HeapKey intern_compound(HeapObject obj);
  // The string table's own hash; it need not (and does not) agree with hash_vmvalue.
  static uint64_t string_intern_hash(std::string_view text) noexcept;
  // Import: rewrites one moved object's keys, then merges it into an equal interned object.
  void canonicalize_imported(HeapKey old_key, HeapKey new_key, KeyRemap& remap);
  void swap(Heap& other) noexcept;
  // Sweep helpers: shrink the slot range to `keep` (freeing whole chunks above it), and drop
  // intern entries whose object is gone.
  void release_slots_from(uint32_t keep);
  void prune_intern_tables();

  std::vector<std::unique_ptr<Slot[]>> chunks_;
  uint32_t slot_count_ = 1;  // slot 0, the sentinel, is counted but never used
  uint32_t free_head_ = 0;
  size_t live_ = 0;
  size_t threshold_ = kMinThreshold;
  uint32_t inhibit_depth_ = 0;
  size_t mark_work_ = 0;  // references and values marking looked at since the last sweep
  // Collection node bytes allocated when the last sweep ended, and how many more may come before
  // the next collection: in proportion to what that collection walked, so memory stays within a
  // small multiple of the live data while collection work stays proportional to allocation.
  size_t node_bytes_at_sweep_ = collection_bytes_allocated();
  size_t node_byte_budget_ = kMinNodeBytes;
  // The version new chunks' slots start at: above every version of a chunk given back.
  uint32_t fresh_version_ = 0;
  absl::flat_hash_map<uint64_t, HeapKey> seq_intern_, set_intern_, map_intern_, variant_intern_,
      string_intern_;
};

// ---- hot accessors, inline ----

inline const Heap::Slot& Heap::slot(uint32_t index) const noexcept {
  const unsigned width = static_cast<unsigned>(std::bit_width(index));
  const unsigned chunk = width > kFirstChunkBits ? width - kFirstChunkBits : 0;
  const uint32_t base = chunk == 0 ? 0 : uint32_t{1} << (width - 1);
  return chunks_[chunk][index - base];
}
inline Heap::Slot& Heap::slot(uint32_t index) noexcept {
  return const_cast<Slot&>(std::as_const(*this).slot(index));
}
inline bool Heap::is_valid(HeapKey key) const noexcept {
  // Index 0 is refused before any slot is read: a new heap has no chunk yet. An odd version
  // means the slot is occupied.
  return key.index != 0 && key.index < slot_count_ && (key.version & 1) != 0 &&
         slot(key.index).version == key.version;
}
inline const GcCell* Heap::try_cell(HeapKey key) const noexcept {
  return is_valid(key) ? &slot(key.index).cell : nullptr;
}
inline const GcCell* Heap::cell(HeapKey key) const noexcept {
  const GcCell* c = try_cell(key);
  LV_CHECK(c != nullptr || key.index == 0, "read through a stale heap key (a freed object)");
  return c;
}
inline GcCell* Heap::cell_mut(HeapKey key) noexcept { return const_cast<GcCell*>(cell(key)); }
inline const HeapObject* Heap::get(HeapKey key) const noexcept {
  const GcCell* c = cell(key);
  return c ? &c->obj : nullptr;
}
inline HeapObject* Heap::get_mut(HeapKey key) noexcept { return const_cast<HeapObject*>(get(key)); }
inline const HeapObject* Heap::try_get(HeapKey key) const noexcept {
  const GcCell* c = try_cell(key);
  return c ? &c->obj : nullptr;
}
inline size_t Heap::live_count() const noexcept { return live_; }
inline size_t Heap::slot_count() const noexcept { return slot_count_; }

template <class F>
void Heap::for_each_cell(F&& f) const {
  for (uint32_t i = 1; i < slot_count_; ++i) {
    const Slot& s = slot(i);
    if (s.occupied()) f(HeapKey{i, s.version}, s.cell);
  }
}

// Raises the heap's collection-inhibit depth for its lifetime.
class GcInhibit {
 public:
  explicit GcInhibit(Heap& heap) noexcept : heap_(heap) { heap_.inhibit(); }
  ~GcInhibit() { heap_.uninhibit(); }
  GcInhibit(const GcInhibit&) = delete;
  GcInhibit& operator=(const GcInhibit&) = delete;

 private:
  Heap& heap_;
};

}  // namespace lv
