/*
 * Renders an event as one line. Level, caller and message come first, joined by single blanks with
 * empty parts left out, then the fields as name=value. The fields are filtered, sorted and
 * stripped of duplicates as pointers into the event, so their text is not copied until it is
 * rendered. Nothing is kept between calls, but a caller path is shortened against the working
 * directory of the moment.
 */
#include "logger/console.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "utils/strings.h"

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
    // With /src/app as working directory, "/src/app/main.cc:12" loses the prefix here and the
    // slash below, leaving "main.cc:12"; if getcwd fails, the directory stays.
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

// Sorted by name, the last of equal names winning, "error" in front.
std::vector<const Field*> OrderFields(const std::vector<Field>& fields) {
  std::vector<const Field*> order;
  for (const Field& f : fields) {
    if (std::find(kReserved.begin(), kReserved.end(), f.name) == kReserved.end())
      order.push_back(&f);
  }
  // Equal names must keep the order they were added in, since the loop below takes the last of
  // each run: a=1, b=2, a=3 comes out as a=3, b=2.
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
    // Quoting comes before colouring; the other way round, the escape byte of the colour would
    // itself force quotes. Numbers and JSON go in as written.
    std::string value = f.kind == ValueKind::kText ? FormatText(f.value) : f.value;
    line += is_error ? Colorize(value, color) : value;
  }
  line += '\n';
  return line;
}

}  // namespace kyt::logger
