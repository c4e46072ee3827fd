/*
 * Turns strings and doubles into text for the renderings. The public float functions settle NaN
 * and the infinities first and hand finite numbers to a formatter; they differ in when an exponent
 * appears and in whether non-finite input gives text or an error.
 */
#include "types/textforms.h"

#include <charconv>
#include <cmath>

#include "utils/float_text.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

std::string toChars(double f, std::chars_format fmt, int precision) {
  // Room for the longest case: the largest double has 309 digits before the point, and a sign, the
  // point and six decimals bring it to 317.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, f, fmt, precision);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string PrettyPrintString(std::string_view text) {
  std::string quoted = Quote(text);
  std::string out;
  out.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size() &&
        (quoted[i + 1] == 'n' || quoted[i + 1] == 't')) {
      out += quoted[i + 1] == 'n' ? '\n' : '\t';
      ++i;
    } else {
      out += quoted[i];
    }
  }
  return out;
}

std::string ShortestFixed(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  return ShortestPlainFloat(f);
}

std::string SixDecimals(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  return toChars(f, std::chars_format::fixed, 6);
}

std::string PresentationFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  int exp = ShortestFloatExponent(f);
  // 1234567 has exponent 6 and takes the exponent form, while 123456 and 0.0001 stay plain.
  if (exp < -4 || exp >= 6) return ShortestExponentFloat(f, 2);
  return ShortestPlainFloat(f);
}

kyt::Result<std::string> StandardFloat(double f) {
  if (std::isnan(f) || std::isinf(f)) {
    // JSON has no notation for these, so they become an error that names the value.
    return kyt::Fail("json: unsupported value: " + ShortestFixed(f));
  }
  return ShortestJSONFloat(f);
}

}  // namespace kyt::types
