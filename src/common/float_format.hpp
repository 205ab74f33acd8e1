// Decimal text of doubles, shared by the printers and the host display: the shortest digit string
// that reads back as the same double, always in positional notation (never an exponent).
#pragma once

#include <string>

namespace lv {

// Integral values have no fraction: 1.0 -> "1", 1e21 -> "1000000000000000000000",
// 1.5e-7 -> "0.00000015", -0.0 -> "-0", NaN (any sign or payload) -> "NaN", inf -> "inf" / "-inf".
std::string format_float_plain(double d);

// As format_float_plain, but a finite integral value gets ".0" so it still reads as a float:
// 3.0 -> "3.0", -0.0 -> "-0.0", 2.5 -> "2.5", NaN -> "NaN", inf -> "inf".
std::string format_float_display(double d);

}  // namespace lv
