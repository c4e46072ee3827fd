#include "types/numbers.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <locale.h>

#include "utils/strings.h"

namespace kyt::types {
namespace {

// The text may be a device's or a host's, of any length: a bounded piece of it is quoted.
kyt::Error invalid(std::string_view text) {
  return kyt::Error::New("parsing " + QuoteShown(text) + ": invalid syntax");
}

kyt::Error outOfRange(std::string_view text) {
  return kyt::Error::New("parsing " + QuoteShown(text) + ": value out of range");
}

bool isDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// The literal without sign in the form strtod reads, or none when it is not a float literal:
// digits with at most one point (at least one digit), then an exponent ("e" for decimal digits,
// a mandatory "p" after "0x"), single underscores only between digits or after the "0x". strtod's
// own extras (blanks, "nan(...)", a hex mantissa without exponent) stay out.
std::optional<std::string> floatLiteral(std::string_view s) {
  bool hex = s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  std::string out;
  size_t i = 0;
  // What the last character was: a digit (or the base prefix), an underscore, or anything else.
  enum { kOther, kDigit, kUnderscore } last = kOther;
  if (hex) {
    out.append(s.substr(0, 2));
    i = 2;
    last = kDigit;
  }
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (isDigit(c, hex)) {
      digits = true;
      last = kDigit;
    } else if (c == '_') {
      if (last != kDigit) return std::nullopt;
      last = kUnderscore;
      continue;
    } else if (c == '.' && !point) {
      if (last == kUnderscore) return std::nullopt;
      point = true;
      last = kOther;
    } else {
      break;
    }
    out.push_back(c);
  }
  if (!digits || last == kUnderscore) return std::nullopt;
  char exp = hex ? 'p' : 'e';
  if (i < s.size() && (s[i] == exp || s[i] == exp - 'a' + 'A')) {
    out.push_back(s[i++]);
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.push_back(s[i++]);
    bool expDigits = false;
    last = kOther;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c >= '0' && c <= '9') {
        expDigits = true;
        last = kDigit;
        out.push_back(c);
      } else if (c == '_' && last == kDigit) {
        last = kUnderscore;
      } else {
        return std::nullopt;
      }
    }
    if (!expDigits || last == kUnderscore) return std::nullopt;
  } else if (hex) {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

kyt::Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return kyt::Fail(invalid(text));
  for (char c : digits) {
    if (c < '0' || c > '9') return kyt::Fail(invalid(text));
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr uint64_t kMaxNegative = uint64_t{1} << 63;
  if (ec == std::errc::result_out_of_range || (!negative && magnitude >= kMaxNegative) ||
      magnitude > kMaxNegative) {
    return kyt::Fail(outOfRange(text));
  }
  if (negative) return static_cast<int64_t>(~magnitude + 1);
  return static_cast<int64_t>(magnitude);
}

kyt::Result<double> ParseFloat64(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (AsciiEqualFold(body, "inf") || AsciiEqualFold(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Only the infinities take a sign.
  if (AsciiEqualFold(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::optional<std::string> literal = floatLiteral(body);
  if (!literal) return kyt::Fail(invalid(text));
  if (negative) literal->insert(0, 1, '-');
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(literal->c_str(), &end, cLocale());
  if (end != literal->c_str() + literal->size()) return kyt::Fail(invalid(text));
  if (errno == ERANGE && std::isinf(v)) return kyt::Fail(outOfRange(text));
  return v;
}

std::string FixedDecimals(double f, int decimals) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.{}f}", f, decimals);
}

int64_t FloatToInt64(double f) {
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

}  // namespace kyt::types
