// Owner tokens for updating a collection in place through its own handle. A holder that knows it
// is the only one able to see a collection may edit it under a token drawn here: nodes carrying
// the token change in place, every other node on the way is copied first, exactly as a transient
// edits. Tokens come from the same never-reused counter as the transients' own, so no two holders
// (nor a holder and a transient) ever edit each other's nodes.
#pragma once

#include "collections/detail/refcount.hpp"

namespace lv {

using OwnerToken = detail::OwnerToken;

inline OwnerToken draw_owner_token() noexcept { return detail::new_owner_token(); }

}  // namespace lv
