// Interner storage: text bytes live in append-only chunks; keys_ and texts_ hold views into them.
#include "common/interner.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace lv {

namespace {
// Big enough that most programs' names fit in a few chunks, and far above the small-string
// buffer, so every chunk owns a heap buffer whose address survives moves.
constexpr size_t kChunkBytes = 16 * 1024;
}  // namespace

std::string_view Interner::store(std::string_view text) {
  if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < text.size()) {
    // The current chunk's tail, too short for this text, is abandoned, so the waste never exceeds
    // the text itself; a text longer than a chunk gets a chunk of its own size.
    std::string chunk;
    chunk.reserve(std::max(kChunkBytes, text.size()));
    chunks_.push_back(std::move(chunk));
  }
  std::string& chunk = chunks_.back();
  const size_t at = chunk.size();
  chunk.append(text);
  return std::string_view(chunk.data() + at, text.size());
}

Interner Interner::copy_of(const Interner& source) {
  Interner copy;
  copy.chunks_.reserve(source.chunks_.size());
  for (const std::string& chunk : source.chunks_) {
    // The same capacity keeps later texts out of a copied chunk exactly when the source would
    // keep them out of its own (never filling one beyond what it reserved).
    std::string own;
    own.reserve(chunk.capacity());
    own.append(chunk);
    copy.chunks_.push_back(std::move(own));
  }
  // Texts were stored in key order, chunk after chunk, so one walk finds each text's chunk.
  copy.texts_.reserve(source.texts_.capacity());
  copy.keys_.reserve(source.keys_.size());
  size_t chunk = 0;
  for (const std::string_view text : source.texts_) {
    const auto at = reinterpret_cast<uintptr_t>(text.data());
    const auto inside = [&](size_t c) {
      const auto begin = reinterpret_cast<uintptr_t>(source.chunks_[c].data());
      return at >= begin && at + text.size() <= begin + source.chunks_[c].size();
    };
    while (!inside(chunk)) ++chunk;
    const size_t offset = at - reinterpret_cast<uintptr_t>(source.chunks_[chunk].data());
    const std::string_view own(copy.chunks_[chunk].data() + offset, text.size());
    copy.texts_.push_back(own);
    copy.keys_.emplace(own, static_cast<uint32_t>(copy.texts_.size()));
  }
  return copy;
}

uint32_t Interner::intern(std::string_view text) {
  if (auto it = keys_.find(text); it != keys_.end()) return it->second;
  // Keys are 32-bit and 0 is reserved; running out is as fatal as running out of memory.
  if (texts_.size() == std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  // Grow texts_ first so that nothing can fail after keys_ learns the new key.
  if (texts_.size() == texts_.capacity()) texts_.reserve(2 * texts_.size() + 64);
  const std::string_view stored = store(text);
  const auto key = static_cast<uint32_t>(texts_.size() + 1);
  keys_.emplace(stored, key);
  texts_.push_back(stored);
  return key;
}

std::optional<uint32_t> Interner::lookup(std::string_view text) const {
  if (auto it = keys_.find(text); it != keys_.end()) return it->second;
  return std::nullopt;
}

std::string_view Interner::resolve(uint32_t key) const {
  return contains_key(key) ? texts_[key - 1] : std::string_view();
}

bool Interner::contains_key(uint32_t key) const noexcept {
  return key != 0 && key <= texts_.size();
}

}  // namespace lv
