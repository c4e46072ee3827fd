#include "inventory/yaml.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "utils/strings.h"

namespace kyt::inventory {
namespace {

// Code points of a UTF-8 text; an invalid byte becomes U+FFFD.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    out.push_back(static_cast<char32_t>(d.rune < 0 ? 0xFFFD : d.rune));
    i += d.size;
  }
  return out;
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Compares the digit runs of a and b that contain position i (their common prefix may hold the
// run's start). Values are compared without converting, so long runs cannot overflow.
int compareDigitRuns(const std::vector<char32_t>& a, const std::vector<char32_t>& b, size_t i) {
  size_t start = i;
  while (start > 0 && isDigit(a[start - 1])) --start;
  auto run = [start](const std::vector<char32_t>& s) {
    size_t end = start;
    while (end < s.size() && isDigit(s[end])) ++end;
    size_t first = start;
    while (first < end && s[first] == '0') ++first;  // leading zeros carry no value
    return std::pair{first, end};
  };
  auto [af, ae] = run(a);
  auto [bf, be] = run(b);
  if (ae - af != be - bf) return ae - af < be - bf ? -1 : 1;
  for (size_t k = 0; k < ae - af; ++k)
    if (a[af + k] != b[bf + k]) return a[af + k] < b[bf + k] ? -1 : 1;
  if (ae - start != be - start) return ae < be ? -1 : 1;  // same value: fewer zeros first
  return 0;
}

// Texts a YAML reader would resolve to something else, or that need quotes to survive.
bool mustQuote(const std::string& s) {
  if (s.empty()) return true;
  static const char* const kWords[] = {
      "~",     "null",  "Null",  "NULL",  "y",     "Y",    "yes",  "Yes",   "YES",   "n",
      "N",     "no",    "No",    "NO",    "true",  "True", "TRUE", "false", "False", "FALSE",
      "on",    "On",    "ON",    "off",   "Off",   "OFF",  ".inf", ".Inf",  ".INF",  "-.inf",
      "-.Inf", "-.INF", "+.inf", "+.Inf", "+.INF", ".nan", ".NaN", ".NAN",  "<<",    "="};
  for (const char* w : kWords)
    if (s == w) return true;
  // Anything that begins like a number (ints, floats, times, sexagesimals) stays a text.
  auto digitAt = [&](size_t i) {
    return i < s.size() && isDigit(static_cast<unsigned char>(s[i]));
  };
  if (digitAt(0)) return true;
  if ((s[0] == '-' || s[0] == '+' || s[0] == '.') && (digitAt(1) || (s.size() > 1 && s[1] == '.')))
    return true;
  // "---" and "..." at the start of a line mark documents; a top-level text or key stands there.
  // The emitter writes no text over several lines plain, so only the start counts.
  return s.starts_with("---") || s.starts_with("...");
}

// YAML's printable set, less the carriage return and the line and paragraph separators, which a
// reader takes for line breaks (the emitter writes them raw, even in a plain scalar).
bool isPlainPrintable(int32_t c) {
  if (c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029) return false;
  return c == 0x09 || c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool needsEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (d.rune < 0 || !isPlainPrintable(d.rune)) return true;
    i += d.size;
  }
  return false;
}

// A double-quoted scalar in which every character outside the printable set is escaped. The
// emitter would write DEL and the separators raw and replace U+FFFE and U+FFFF.
std::string escapedScalar(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    int32_t c = d.rune < 0 ? 0xFFFD : d.rune;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (isPlainPrintable(c)) {
          out.append(s.substr(i, d.size));
        } else {
          out += c <= 0xFF ? fmt::format("\\x{:02x}", c) : fmt::format("\\u{:04x}", c);
        }
    }
    i += d.size;
  }
  return out + '"';
}

// The emitter cannot be given a scalar already written, so it writes a marker of the same length
// (a DEL, the text's number, a DEL, fill), which is replaced afterwards. A raw DEL is nowhere else
// in the output: every text holding one is escaped here. The length keeps the emitter's choice
// between a simple key and the explicit "? " key that long keys need.
class Escaped {
 public:
  std::string Marker(std::string_view s) {
    texts_.push_back(escapedScalar(s));
    // Formatted, not joined with +: GCC 12 at -O3 takes the joined temporaries for an overlapping
    // copy (-Werror=restrict).
    std::string marker = fmt::format("\x7f{}\x7f", texts_.size() - 1);
    if (marker.size() + 2 < texts_.back().size()) marker.resize(texts_.back().size() - 2, 'x');
    return marker;
  }

  std::string Replace(const std::string& text) const {
    if (texts_.empty()) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      size_t at = text.find("\"\x7f", i);
      if (at == std::string::npos) {
        out.append(text, i, std::string::npos);
        break;
      }
      out.append(text, i, at - i);
      size_t num = at + 2, stop = text.find('\x7f', num);
      size_t index = 0;
      std::from_chars(text.data() + num, text.data() + stop, index);
      out += texts_[index];
      i = text.find('"', stop) + 1;
    }
    return out;
  }

 private:
  std::vector<std::string> texts_;
};

void emitScalar(YAML::Emitter& out, Escaped& escaped, const std::string& s) {
  if (needsEscapes(s))
    out << YAML::DoubleQuoted << escaped.Marker(s);
  else if (mustQuote(s))
    out << YAML::DoubleQuoted << s;
  else
    out << s;
}

void emit(YAML::Emitter& out, Escaped& escaped, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      std::vector<const std::string*> keys;
      keys.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(&it.key());
      std::sort(keys.begin(), keys.end(),
                [](const std::string* a, const std::string* b) { return NaturalLess(*a, *b); });
      out << YAML::BeginMap;
      for (const std::string* k : keys) {
        out << YAML::Key;
        emitScalar(out, escaped, *k);
        out << YAML::Value;
        emit(out, escaped, v.at(*k));
      }
      out << YAML::EndMap;
      return;
    }
    case nlohmann::json::value_t::array:
      if (v.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      out << YAML::BeginSeq;
      for (const auto& e : v) emit(out, escaped, e);
      out << YAML::EndSeq;
      return;
    case nlohmann::json::value_t::string:
      emitScalar(out, escaped, v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      out << v.get<bool>();
      return;
    case nlohmann::json::value_t::number_integer:
      out << v.get<int64_t>();
      return;
    case nlohmann::json::value_t::number_unsigned:
      out << v.get<uint64_t>();
      return;
    case nlohmann::json::value_t::number_float: {
      // The JSON text of a number is also YAML 1.2's; a YAML 1.1 reader needs a point in front of
      // an exponent ("1.0e+300", not "1e+300") to take it for a number.
      std::string text = v.dump();
      if (size_t e = text.find('e'); e != std::string::npos && text.find('.') == std::string::npos)
        text.insert(e, ".0");
      out << text;
      return;
    }
    default:
      out << YAML::Null;
      return;
  }
}

}  // namespace

bool NaturalLess(std::string_view as, std::string_view bs) {
  if (as == bs) return false;
  const auto a = codePoints(as);
  const auto b = codePoints(bs);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    bool al = IsLetter(static_cast<int32_t>(a[i])), bl = IsLetter(static_cast<int32_t>(b[i]));
    if (al && bl) return a[i] < b[i];
    if (al || bl) return bl;
    if (isDigit(a[i]) || isDigit(b[i])) {
      if (int c = compareDigitRuns(a, b, i); c != 0) return c < 0;
    }
    return a[i] < b[i];
  }
  return a.size() < b.size();
}

Result<std::string> JSONToYAML(std::string_view json) {
  nlohmann::json tree = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) return Fail("cannot convert JSON to YAML: the JSON does not parse");
  YAML::Emitter out;
  out.SetNullFormat(YAML::LowerNull);
  out.SetBoolFormat(YAML::TrueFalseBool);
  out.SetIndent(2);
  Escaped escaped;
  emit(out, escaped, tree);
  if (!out.good()) return Fail("cannot convert JSON to YAML: " + out.GetLastError());
  std::string text = escaped.Replace(out.c_str());
  text += '\n';
  return text;
}

}  // namespace kyt::inventory
