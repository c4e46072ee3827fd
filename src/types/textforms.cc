#include "types/textforms.h"

#include <charconv>
#include <cmath>

#include "utils/strings.h"

namespace kyt::types {
namespace {

std::string toChars(double f, std::chars_format fmt) {
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, f, fmt);
  return std::string(buf, res.ptr);
}

std::string toChars(double f, std::chars_format fmt, int precision) {
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, f, fmt, precision);
  return std::string(buf, res.ptr);
}

// Position of 'e' in a scientific text and its exponent.
int exponentOf(const std::string& sci, size_t& epos) {
  epos = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  return exp;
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
  return toChars(f, std::chars_format::fixed);
}

std::string SixDecimals(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  return toChars(f, std::chars_format::fixed, 6);
}

std::string PresentationFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  std::string sci = toChars(f, std::chars_format::scientific);
  size_t epos = 0;
  int exp = exponentOf(sci, epos);
  if (exp < -4 || exp >= 6) return sci;
  return toChars(f, std::chars_format::fixed);
}

kyt::Result<std::string> StandardFloat(double f) {
  if (std::isnan(f) || std::isinf(f)) {
    return kyt::Fail("json: unsupported value: " + ShortestFixed(f));
  }
  double a = std::fabs(f);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string sci = toChars(f, std::chars_format::scientific);
    size_t epos = 0;
    int exp = exponentOf(sci, epos);
    return sci.substr(0, epos) + (exp < 0 ? "e-" : "e+") + std::to_string(exp < 0 ? -exp : exp);
  }
  return toChars(f, std::chars_format::fixed);
}

}  // namespace kyt::types
