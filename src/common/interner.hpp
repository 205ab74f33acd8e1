// String interner: maps text to dense non-zero 32-bit keys (1, 2, 3, … in order of first sight) and
// back. Interned text is copied into chunked storage that never moves, so every view returned by
// resolve() stays valid for the interner's lifetime, and the index can key on those same views.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv {

class Interner {
 public:
  Interner() = default;
  // Moving hands over the chunks' buffers, which do not move, so the views stay valid. An
  // implicit copy would view the original's storage: copies are made by copy_of.
  Interner(Interner&&) noexcept = default;
  Interner& operator=(Interner&&) noexcept = default;
  Interner(const Interner&) = delete;
  Interner& operator=(const Interner&) = delete;
  // An interner with the same keys for the same texts, viewing storage of its own.
  static Interner copy_of(const Interner& source);

  // Same text -> same key. Throws std::bad_alloc when memory or the 32-bit key space runs out.
  uint32_t intern(std::string_view text);
  // The key of text if it was interned before; never interns.
  std::optional<uint32_t> lookup(std::string_view text) const;
  // Precondition: key came from this interner. Any other key resolves to the empty text rather
  // than reading out of bounds.
  std::string_view resolve(uint32_t key) const;
  bool contains_key(uint32_t key) const noexcept;
  size_t size() const noexcept { return texts_.size(); }

 private:
  std::string_view store(std::string_view text);

  // Each chunk is reserved once and only appended to within its capacity, so its buffer never
  // moves; moving a chunk inside the vector moves ownership of the heap buffer, not the bytes.
  std::vector<std::string> chunks_;
  std::vector<std::string_view> texts_;  // key k is texts_[k - 1]
  absl::flat_hash_map<std::string_view, uint32_t> keys_;
};

}  // namespace lv
