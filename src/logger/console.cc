#include "logger/console.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <utf8proc.h>

namespace kyt::logger {
namespace {

// Part of the event itself, never rendered as fields.
constexpr std::array<std::string_view, 4> kReserved = {"time", "level", "caller", "message"};

struct LevelStyle {
  std::string_view name;
  std::string_view glyph;
  std::string_view wide;  // without the compact flag
  int color;              // theme position
};

constexpr std::array<LevelStyle, 7> kLevelStyles = {{
    {"trace", "TRC", "TRC", 2},
    {"debug", "DBG", "DBG", 1},
    {"info", "\u2192", "INF", 10},
    {"warn", "!", "WRN", 8},
    {"error", "x", "ERR", 4},
    {"fatal", "FTL", "FTL", 4},
    {"panic", "PNC", "PNC", 4},
}};

std::string FormatLevel(const std::optional<std::string>& level, const Theme& theme, bool compact) {
  if (level.has_value()) {
    for (const auto& s : kLevelStyles) {
      if (*level == s.name) return Colorize(compact ? s.glyph : s.wide, theme.At(s.color));
    }
  }
  return "???";
}

std::string FormatCaller(std::string_view caller) {
  if (caller.empty()) return "";
  char buf[4096];
  if (::getcwd(buf, sizeof buf) != nullptr) {
    std::string_view cwd(buf);
    if (caller.substr(0, cwd.size()) == cwd) caller.remove_prefix(cwd.size());
  }
  if (!caller.empty() && caller.front() == '/') caller.remove_prefix(1);
  return std::string(caller);
}

bool NeedsQuote(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7e || c == '"' || c == '\\') return true;
  }
  return false;
}

// Decodes one UTF-8 sequence strictly (no overlong forms, surrogates or values past U+10FFFF).
// Returns the width, 0 when the first byte does not start a valid sequence.
size_t DecodeUtf8(std::string_view s, size_t i, std::int32_t& rune) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = at(i);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  std::int32_t r = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) r = (r << 6) | (at(i + k) & 0x3F);
  rune = r;
  return len;
}

bool IsPrintable(std::int32_t rune) {
  int cat = utf8proc_category(rune);
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    std::int32_t rune = 0;
    size_t width = DecodeUtf8(s, i, rune);
    if (width == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    if (IsPrintable(rune)) {
      out.append(s.substr(i, width));
    } else if (rune < 0x10000) {
      out += fmt::format("\\u{:04x}", rune);
    } else {
      out += fmt::format("\\U{:08x}", rune);
    }
    i += width;
  }
  out += '"';
  return out;
}

// Sorted by name, the last of equal names winning, "error" in front.
std::vector<const Field*> OrderFields(const std::vector<Field>& fields) {
  std::vector<const Field*> order;
  for (const Field& f : fields) {
    if (std::find(kReserved.begin(), kReserved.end(), f.name) == kReserved.end())
      order.push_back(&f);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Field* a, const Field* b) { return a->name < b->name; });
  std::vector<const Field*> unique;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1]->name == order[i]->name) continue;
    unique.push_back(order[i]);
  }
  auto err =
      std::find_if(unique.begin(), unique.end(), [](const Field* f) { return f->name == "error"; });
  if (err != unique.end()) std::rotate(unique.begin(), err, err + 1);
  return unique;
}

}  // namespace

std::string FormatText(std::string_view text) {
  return NeedsQuote(text) ? Quote(text) : std::string(text);
}

std::string FormatConsoleLine(const Event& event, const Theme& theme, bool compact) {
  std::string line;
  auto part = [&line](const std::string& text) {
    if (text.empty()) return;
    if (!line.empty()) line += ' ';
    line += text;
  };
  // No timestamp is ever shown, so the time part is always empty and left out.
  part(FormatLevel(event.level, theme, compact));
  part(FormatCaller(event.caller));
  part(event.message);

  std::vector<const Field*> fields = OrderFields(event.fields);
  if (!line.empty() && !fields.empty()) line += ' ';
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = *fields[i];
    if (i > 0) line += ' ';
    bool is_error = f.name == "error";
    const std::string& color = theme.At(is_error ? 4 : 1);
    line += Colorize(f.name + "=", color);
    std::string value = f.kind == ValueKind::kText ? FormatText(f.value) : f.value;
    line += is_error ? Colorize(value, color) : value;
  }
  line += '\n';
  return line;
}

}  // namespace kyt::logger
