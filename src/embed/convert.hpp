// Conversions into host values. Reader values convert without a VM; the VM conversions join them
// when the VM exists.
#pragma once

#include "embed/host_value.hpp"
#include "reader/value.hpp"

namespace lv::embed {

// Converts a reader value (spans dropped) to a host value. Keywords and symbols keep their full
// text, namespace included, so `:ns/key` converts to the keyword "ns/key", as evaluation gives it.
Value from_ast(const lv::Value& value);

}  // namespace lv::embed
