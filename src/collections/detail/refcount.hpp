// Node plumbing shared by the persistent collections: the header every node starts with, raw node
// storage, and the owner tokens of transients. Reference counts are plain integers because a
// collection is used by one thread at a time. A node may change in place only at the hands of the
// live transient whose token it carries; tokens are never reused, so a finished transient's nodes
// are as immutable as any other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace lv::detail {

using OwnerToken = std::uint64_t;

// Persistent updates pass this token: no node carries it, so every node they change is copied.
inline constexpr OwnerToken kNoOwner = 0;

// A token no node carries yet. Atomic only so that engines on different threads never draw the
// same one.
inline OwnerToken new_owner_token() noexcept {
  static std::atomic<OwnerToken> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

struct NodeHeader {
  // One per pointer to the node held by a collection, a transient or a parent node. Overflowing
  // 32 bits would take 32 GiB of pointers to a single node.
  std::uint32_t refs;
  std::uint32_t count;  // elements, children or entries: each layout says which
  OwnerToken owner;

  bool editable_by(OwnerToken token) const noexcept { return token != kNoOwner && owner == token; }
};

// Every node type starts with its NodeHeader (standard layout), so a pointer to any node converts
// to a pointer to its header.
inline void retain(void* node) noexcept { ++static_cast<NodeHeader*>(node)->refs; }

// Bytes of nodes allocated on this thread, ever: the garbage collector paces itself by how much
// memory the collections built since its last run, which an object count cannot tell (one
// persistent update may copy a 32-slot leaf).
inline thread_local std::size_t allocated_node_bytes = 0;

inline void* allocate_node(std::size_t bytes, std::size_t align) {
  allocated_node_bytes += bytes;
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    return ::operator new (bytes, std::align_val_t{align});
  }
  return ::operator new(bytes);
}

inline void free_node(void* storage, std::size_t align) noexcept {
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete (storage, std::align_val_t{align});
  } else {
    ::operator delete(storage);
  }
}

// What a transient holds: its own handle on the trie and the token that lets it edit the nodes it
// made. Not copyable (two holders of one token could edit each other's nodes); moving hands both
// over and leaves the source empty and token-less.
template <class Trie>
struct TransientState {
  Trie trie;
  OwnerToken owner;

  explicit TransientState(const Trie& source) : trie(source), owner(new_owner_token()) {}
  TransientState(TransientState&& other) noexcept
      : trie(std::move(other.trie)), owner(std::exchange(other.owner, kNoOwner)) {}
  TransientState& operator=(TransientState&& other) noexcept {
    trie = std::move(other.trie);
    owner = std::exchange(other.owner, kNoOwner);
    return *this;
  }

  // Ends the transient: its nodes keep a token nobody holds any more.
  Trie finish() noexcept {
    owner = kNoOwner;
    return std::move(trie);
  }
};

}  // namespace lv::detail
