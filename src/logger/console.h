// The console line: one event rendered as one line of text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/colors.h"

namespace kyt::logger {

// Numbers and JSON values are kept as the text they were written with.
enum class ValueKind { kText, kNumber, kJson };

struct Field {
  std::string name;
  ValueKind kind = ValueKind::kText;
  std::string value;
};

struct Event {
  std::optional<std::string> level;  // the level's name; absent for events without a level
  std::string message;
  std::string caller;
  std::vector<Field> fields;
};

// The line, ending in a line feed: level, caller and message, then the fields by name with
// "error" first. With `compact` the level is a short glyph.
std::string FormatConsoleLine(const Event& event, const Theme& theme, bool compact);

// The text bare when it is printable ASCII without blank, quote or backslash; else kyt::Quote of
// it.
std::string FormatText(std::string_view text);

}  // namespace kyt::logger
