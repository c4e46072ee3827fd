// Text forms shared by the renderings: JSON strings, quoted texts, number texts, base64, hex.
// None of them depends on the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::types {

// One UTF-8 sequence at `s[i]`: the code point and its length, or -1 and length 1 for a byte that
// does not start a valid sequence (overlong forms, surrogates and values above U+10FFFF included).
struct DecodedRune {
  int32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view s, size_t i);

// JSON string with HTML-safe escapes (<, >, & as \u003c...), U+2028/9 escaped, invalid UTF-8 as
// \ufffd.
void AppendJSONString(std::string& out, std::string_view text);
std::string JSONString(std::string_view text);

// Double-quoted text with escapes for control bytes, invalid UTF-8 and non-printable code points.
std::string Quote(std::string_view text);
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

std::string Hex(std::string_view bytes);

}  // namespace kyt::types
