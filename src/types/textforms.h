// Text forms shared by the renderings: the pretty-printed text and number texts. None of
// them depends on the locale. Quoting and JSON strings are in utils/strings.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::types {

// Quote, then line feeds and tabs shown as they are.
std::string PrettyPrintString(std::string_view text);

// Shortest round-trip digits, never an exponent; "NaN", "+Inf", "-Inf".
std::string ShortestFixed(double f);
// Fixed with six decimals; "NaN", "+Inf", "-Inf".
std::string SixDecimals(double f);
// Shortest digits; exponent form (at least two exponent digits) when the decimal exponent is below
// -4 or at least 6. NaN gives "NaN"; callers handle infinities.
std::string PresentationFloat(double f);
// JSON number of the standard encoding: exponent form below 1e-6 and from 1e21, exponent without
// leading zeros; NaN and infinities fail.
kyt::Result<std::string> StandardFloat(double f);

}  // namespace kyt::types
