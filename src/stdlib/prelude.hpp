// The prelude's source text (prelude.lv), compiled into the library at build time.
#pragma once

#include <string_view>

namespace lv {

std::string_view prelude_source() noexcept;

}  // namespace lv
