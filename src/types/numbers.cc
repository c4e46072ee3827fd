#include "types/numbers.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <locale.h>

#include "types/textforms.h"

namespace kyt::types {
namespace {

kyt::Error invalid(std::string_view text) {
  return kyt::Error::New("parsing " + Quote(text) + ": invalid syntax");
}

kyt::Error outOfRange(std::string_view text) {
  return kyt::Error::New("parsing " + Quote(text) + ": value out of range");
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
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
  if (equalFold(body, "inf") || equalFold(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equalFold(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (body.empty()) return kyt::Fail(invalid(text));
  // Only digits, points, exponents and hex digits: strtod's own extras (blanks, "nan(...)") stay
  // out.
  bool hex = body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  for (size_t i = hex ? 2 : 0; i < body.size(); ++i) {
    char c = body[i];
    bool ok =
        (c >= '0' && c <= '9') || c == '.' ||
        (hex ? ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'p' || c == 'P')
             : (c == 'e' || c == 'E')) ||
        ((c == '+' || c == '-') && i > 0 &&
         (body[i - 1] == 'e' || body[i - 1] == 'E' || body[i - 1] == 'p' || body[i - 1] == 'P'));
    if (!ok) return kyt::Fail(invalid(text));
  }
  std::string s(text);
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(s.c_str(), &end, cLocale());
  if (end != s.c_str() + s.size()) return kyt::Fail(invalid(text));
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
