// EDN text -> host value, without a VM. EDN here is the language's own reader syntax: every form
// is read (so all must be valid) and the last one is the result; no forms give nil.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "embed/error.hpp"
#include "embed/host_value.hpp"

namespace lv::embed::edn {

Result<Value, Error> parse(std::string_view text);

}  // namespace lv::embed::edn
