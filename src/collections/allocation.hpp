// How much memory the persistent collections have allocated for nodes on this thread: what a
// garbage collector over values that hold them can pace itself by.
#pragma once

#include <cstddef>

#include "collections/detail/refcount.hpp"

namespace lv {

inline std::size_t collection_bytes_allocated() noexcept { return detail::allocated_node_bytes; }

}  // namespace lv
