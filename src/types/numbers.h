// Reading number texts the way the query language does: base-10 signed 64-bit integers, and
// floats in decimal or hexadecimal notation with the special values spelled out. Errors quote the
// text and say whether its syntax is invalid or the value out of range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::types {

// An optional sign, then decimal digits; nothing else.
kyt::Result<int64_t> ParseInt64(std::string_view text);
// Decimal ("1.5", "2e3", ".5", "1_000"), hexadecimal with its binary exponent ("0x1.8p1"), "inf",
// "infinity", "nan" in any case, each with an optional sign. Single underscores may stand between
// digits. Magnitudes beyond the float range are out of range.
kyt::Result<double> ParseFloat64(std::string_view text);

// Fixed-point text with `decimals` digits after the point; "NaN", "+Inf", "-Inf".
std::string FixedDecimals(double f, int decimals);

// NaN gives 0; values beyond the 64-bit range clamp to its ends; others truncate toward zero.
int64_t FloatToInt64(double f);

}  // namespace kyt::types
