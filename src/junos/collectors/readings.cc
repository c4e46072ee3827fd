// Readings of device texts: trimming and the decimal and octal number readings.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"
#include "utils/strings.h"

namespace kyt::junos::collectors {

namespace {

// Unicode White_Space code points.
bool IsSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Trims the text, takes at most one sign and accumulates the digits after it. With whole set, a
// character outside the base's digits makes the result 0; without it the reading stops there, so
// "12ms" in base 10 gives 12. Empty text and a lone sign give 0 too, which callers cannot tell
// from a real zero.
std::int64_t ReadBase(std::string_view text, unsigned base, bool whole) {
  std::string_view s = engine::TrimView(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Accumulated as a negative number so the smallest value fits; clamped at the bounds.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t acc = 0;
  bool clamped = false;
  std::size_t digits = 0;
  for (char c : s) {
    // The top digit follows from the base: for 8 it is '7', so an '8' ends or voids an octal
    // reading.
    if (c < '0' || c > static_cast<char>('0' + base - 1)) {
      if (whole) return 0;
      break;
    }
    ++digits;
    // A clamped reading still walks the remaining characters, since a bad one must void a whole
    // reading.
    if (clamped) continue;
    auto d = static_cast<std::int64_t>(c - '0');
    // Checked before multiplying, because signed overflow is undefined. Division rounds toward
    // zero, so the bound is exact: at acc -922337203685477580 in base 10, digit 8 lands on kMin
    // and digit 9 clamps.
    if (acc < (kMin + d) / static_cast<std::int64_t>(base)) {
      clamped = true;
      continue;
    }
    acc = acc * static_cast<std::int64_t>(base) - d;
  }
  if (digits == 0) return 0;
  if (clamped) return negative ? kMin : kMax;
  if (negative) return acc;
  // kMin has no positive counterpart, so negating it would overflow.
  return acc == kMin ? kMax : -acc;
}

}  // namespace

namespace engine {

// Bytes that are not well-formed UTF-8 are never white space.
std::string_view TrimView(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s, 0);
    if (d.rune < 0 || !IsSpace(static_cast<char32_t>(d.rune))) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    DecodedRune d = DecodeLastRune(s);
    if (d.rune < 0 || !IsSpace(static_cast<char32_t>(d.rune))) break;
    s.remove_suffix(d.size);
  }
  return s;
}

// The result is a view into the passed texts, so copy it before they go away.
std::string_view FirstOf(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!TrimView(t).empty()) return TrimView(t);
  }
  return {};
}

std::int64_t LeadingNumber(std::string_view text) { return ReadBase(text, 10, false); }

// Reads the first run of digits only, without any sign before it: "ab-42x7" gives 42.
std::int64_t FirstDigits(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t b = 0;
  while (b < text.size() && !digit(text[b])) ++b;
  std::size_t e = b;
  while (e < text.size() && digit(text[e])) ++e;
  return e == b ? 0 : ReadBase(text.substr(b, e - b), 10, true);
}

}  // namespace engine

std::string StripUnicodeWhitespace(std::string_view text) {
  return std::string(engine::TrimView(text));
}

std::int64_t ReadDecimal(std::string_view text) { return ReadBase(text, 10, true); }

std::int64_t ReadOctal(std::string_view text) { return ReadBase(text, 8, true); }

}  // namespace kyt::junos::collectors
