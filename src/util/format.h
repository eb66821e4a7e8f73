// Number formats of the printed lines: shortest round-trip reals without an exponent, and
// scientific forms with a plain exponent ("1.2346e0", "5.0e-3").
#pragma once

#include <string>

namespace zarvel {

// Shortest decimal that reads back to the same double, never with an exponent ("0.03", "1").
std::string fmt_real(double x);

// Scientific notation with `precision` mantissa decimals and an unpadded exponent without "+".
std::string fmt_sci(double x, int precision);

// Fixed notation with `precision` decimals.
std::string fmt_fixed(double x, int precision);

}  // namespace zarvel
