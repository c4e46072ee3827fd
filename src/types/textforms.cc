#include "types/textforms.h"

#include <charconv>
#include <cmath>

#include <utf8proc.h>

#include "wire/json.h"

namespace kyt::types {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHexDigits[(v >> (4 * i)) & 0xF];
}

bool isPrintable(int32_t r) {
  if (r == ' ') return true;
  int cat = utf8proc_category(r);
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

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

DecodedRune DecodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  size_t n = 0;
  int32_t r = 0;
  int32_t min = 0;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, r = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, r = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, r = c0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (i + n > s.size()) return {-1, 1};
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, n};
}

// One escaping for every JSON text of the system: the records' JSON forms use it too.
void AppendJSONString(std::string& out, std::string_view text) {
  wire::AppendJSONString(out, text);
}

std::string JSONString(std::string_view text) {
  std::string out;
  AppendJSONString(out, text);
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text, i);
    int32_t r = d.rune;
    if (r < 0) {
      out += "\\x";
      appendHex(out, static_cast<uint8_t>(text[i]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out.append(text.substr(i, d.size));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            appendHex(out, static_cast<uint32_t>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, static_cast<uint32_t>(r), 4);
          } else {
            out += "\\U";
            appendHex(out, static_cast<uint32_t>(r), 8);
          }
      }
    }
    i += d.size;
  }
  out += '"';
  return out;
}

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

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) appendHex(out, static_cast<uint8_t>(c), 2);
  return out;
}

}  // namespace kyt::types
