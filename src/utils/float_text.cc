/*
 * Turns doubles into text in two steps: the value is split once into sign, digits and decimal
 * exponent, and each notation then lays those out its own way. NaN and the infinities are answered
 * before the split, which needs a finite value.
 */
#include "utils/float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kyt {
namespace {

// The shortest round-trip digits of a finite double, apart from sign and point, and the decimal
// exponent of the first digit: 1.25e+20 gives "125" and 20.
struct Digits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Digits shortestDigits(double f) {
  // "-d.ddddddddddddddddde-308" at most.
  char buf[32];
  // Given no precision, to_chars writes the fewest digits that read back as the same double.
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  Digits d;
  if (!sci.empty() && sci.front() == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  std::string_view exp = sci.substr(e + 1);
  // from_chars takes a minus sign but no plus.
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), d.exponent);
  return d;
}

std::string nonFinite(double f) {
  if (std::isnan(f)) return "nan";
  return f > 0 ? "inf" : "-inf";
}

}  // namespace

std::string ShortestPlainFloat(double f) {
  if (!std::isfinite(f)) return nonFinite(f);
  Digits d = shortestDigits(f);
  const int n = static_cast<int>(d.digits.size());
  const int point = d.exponent + 1;  // digits before the decimal point
  std::string out = d.negative ? "-" : "";
  // The digits "125" show the three cases: exponent -3 puts the point at -2 and gives "0.00125",
  // exponent 4 gives "12500", exponent 1 gives "12.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += d.digits;
  } else if (point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(d.digits, static_cast<size_t>(point));
  }
  return out;
}

std::string ShortestExponentFloat(double f, int min_exponent_digits) {
  if (!std::isfinite(f)) return nonFinite(f);
  Digits d = shortestDigits(f);
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += d.exponent < 0 ? "e-" : "e+";
  std::string exp = std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  if (static_cast<int>(exp.size()) < min_exponent_digits) {
    out.append(static_cast<size_t>(min_exponent_digits) - exp.size(), '0');
  }
  return out + exp;
}

int ShortestFloatExponent(double f) { return std::isfinite(f) ? shortestDigits(f).exponent : 0; }

std::string ShortestJSONFloat(double f) {
  double a = std::fabs(f);
  // Zero is below 1e-6 too and would come out as "0e+0" without the first test. The bounds differ:
  // 1e-6 gives "0.000001", 1e21 gives "1e+21".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) return ShortestExponentFloat(f);
  return ShortestPlainFloat(f);
}

}  // namespace kyt
