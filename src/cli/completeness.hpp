// Whether typed text is a whole input yet: the interactive session keeps reading lines while the
// last form is still open.
#pragma once

#include <string_view>

namespace lv::cli {

// True when reading `text` stops at its end inside an unfinished form (an open bracket, string
// or regex, or a prefix such as a quote with nothing after it yet). Any other reader error is the
// input's own and is reported when it is evaluated.
bool awaits_more(std::string_view text);

}  // namespace lv::cli
