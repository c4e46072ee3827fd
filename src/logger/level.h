// Log levels, their names, and the process-wide minimum level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::logger {

// Numbered as the `log-level` option writes them; any other value from -128 to 127 is a level
// without a name.
enum class Level : std::int8_t {
  kTrace = -1,
  kDebug = 0,
  kInfo = 1,
  kWarn = 2,
  kError = 3,
  kFatal = 4,
  kPanic = 5,
  kNoLevel = 6,
  kDisabled = 7,
};

// The default of the `log-level` option.
inline constexpr std::string_view kDefaultLevelName = "warn";

// "trace" … "panic", "disabled", "" for no level, and the decimal number for a level without a
// name.
std::string LevelName(Level level);

// Case-insensitively a level name or the empty text (no level), else a decimal integer from
// -128 to 127.
Result<Level> ParseLevel(std::string_view text);

// Events below this level are dropped by every logger. Initially trace, so every event is shown.
Level GlobalLevel();
void SetGlobalLevel(Level level);

}  // namespace kyt::logger
