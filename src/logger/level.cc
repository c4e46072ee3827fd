/*
 * Translates between levels and text through one table and holds the process-wide minimum in an
 * atomic byte. Both directions search the table first and fall back to decimal, so a nameless
 * level such as -5 becomes "-5" and parses back to the same value.
 */
#include "logger/level.h"

#include <array>
#include <atomic>
#include <charconv>
#include <utility>

#include "utils/strings.h"

namespace kyt::logger {
namespace {

constexpr std::array<std::pair<std::string_view, Level>, 9> kNames = {{
    {"trace", Level::kTrace},
    {"debug", Level::kDebug},
    {"info", Level::kInfo},
    {"warn", Level::kWarn},
    {"error", Level::kError},
    {"fatal", Level::kFatal},
    {"panic", Level::kPanic},
    {"disabled", Level::kDisabled},
    {"", Level::kNoLevel},
}};

std::atomic<std::int8_t> global_level{static_cast<std::int8_t>(Level::kTrace)};

}  // namespace

std::string LevelName(Level level) {
  for (const auto& [name, l] : kNames) {
    if (l == level) return std::string(name);
  }
  return std::to_string(static_cast<int>(level));
}

Result<Level> ParseLevel(std::string_view text) {
  for (const auto& [name, l] : kNames) {
    if (AsciiEqualFold(text, name)) return l;
  }
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus, so a leading plus is dropped by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // On overflow from_chars still stops after the last digit, so a huge number counts as numeric
  // and is reported as out of range, as 200 is; "12x" leaves a rest and is unknown.
  bool numeric = ec != std::errc::invalid_argument && end == digits.data() + digits.size() &&
                 !digits.empty() && digits.front() != '+';
  if (numeric && ec == std::errc() && n >= -128 && n <= 127) {
    return static_cast<Level>(static_cast<std::int8_t>(n));
  }
  if (numeric) return Fail(fmt::format("log level out of range: {}", text));
  return Fail(fmt::format("unknown log level: {}", text));
}

// Relaxed order is enough because the level stands alone and guards no other data.
Level GlobalLevel() { return static_cast<Level>(global_level.load(std::memory_order_relaxed)); }

void SetGlobalLevel(Level level) {
  global_level.store(static_cast<std::int8_t>(level), std::memory_order_relaxed);
}

}  // namespace kyt::logger
