// The levelled structured logger and the process-wide instance.
//
//   logger::Warn().Str("method", name).Err(err).Msg("call failed");
//
// Each event becomes one console line and one write. A fatal event ends the process with status 1
// once written; a panic event throws kyt::Panic with its message. Callers pass only what may be
// shown: secrets must never reach a field or a message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "logger/colors.h"
#include "logger/console.h"
#include "logger/level.h"
#include "logger/writer.h"
#include "utils/error.h"

namespace kyt::logger {

class Logger {
 public:
  Logger(std::shared_ptr<Writer> out, bool compact, Level level = Level::kTrace,
         const Theme* theme = &ProcessTheme())
      : out_(std::move(out)), compact_(compact), level_(level), theme_(theme) {}

  Level level() const { return level_; }
  // Both this logger's level and the process-wide one must let the level through.
  bool Enabled(Level level) const;
  // Renders and writes one event; a failed write is reported on the current standard error.
  void Write(const Event& event) const;

 private:
  std::shared_ptr<Writer> out_;
  bool compact_;
  Level level_;
  const Theme* theme_;
};

// Collects one event's fields; Msg writes it. Fields cost nothing when the level is off.
class EventBuilder {
 public:
  EventBuilder(std::shared_ptr<const Logger> logger, Level level, bool has_level = true);
  EventBuilder(EventBuilder&&) = default;
  EventBuilder(const EventBuilder&) = delete;
  EventBuilder& operator=(const EventBuilder&) = delete;

  EventBuilder& Str(std::string_view name, std::string_view value);
  EventBuilder& Int(std::string_view name, std::int64_t value);
  EventBuilder& Uint(std::string_view name, std::uint64_t value);
  EventBuilder& Float(std::string_view name, double value);
  EventBuilder& Bool(std::string_view name, bool value);
  // A span as milliseconds in shortest exact decimal form; 0 when not positive.
  EventBuilder& Millis(std::string_view name, std::chrono::nanoseconds span);
  // Lists, objects and null, shown as compact JSON with object members in name order.
  EventBuilder& Json(std::string_view name, const nlohmann::json& value);
  // The field "error" with the error's text.
  EventBuilder& Err(const ::kyt::Error& error);
  EventBuilder& Caller(std::source_location where = std::source_location::current());

  void Msg(std::string_view message);
  template <class... Args>
  void Msgf(fmt::format_string<Args...> format, Args&&... args) {
    Msg(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  EventBuilder& Add(std::string_view name, ValueKind kind, std::string value);

  std::shared_ptr<const Logger> logger_;
  Level level_;
  bool enabled_;
  Event event_;
};

// A number in its shortest exact decimal form (exponent only below 1e-6 or from 1e21 on).
std::string FormatFloat(double value);

// The process-wide logger; until start-up installs another, a compact console logger on
// LogOutputWriter.
std::shared_ptr<const Logger> Global();
void SetGlobal(std::shared_ptr<const Logger> logger);

// A console logger on `out` that keeps the process-wide logger's level.
std::shared_ptr<const Logger> NewConsoleWriter(std::shared_ptr<Writer> out, bool compact,
                                               const Theme* theme = &ProcessTheme());
// Installs NewConsoleWriter(out, true) as the process-wide logger.
void CliCompactLogger(std::shared_ptr<Writer> out);

// Events of the process-wide logger.
EventBuilder Trace();
EventBuilder Debug();
EventBuilder Info();
EventBuilder Warn();
EventBuilder Error();
EventBuilder Fatal();
EventBuilder Panic();
EventBuilder WithLevel(Level level);
// An event without a level; only "disabled" drops it.
EventBuilder Log();

// Trace line "logger.FuncDur>" with the fields func and took (milliseconds since start).
void FuncDur(std::chrono::steady_clock::time_point start, std::string_view func);
std::string FormatMillis(std::chrono::nanoseconds span);

// Applies the `log-level` option: an unparsable text is reported at warn level and leaves the
// level as it was; then the chosen level is logged at debug level.
void ApplyLevelOption(std::string_view text);

}  // namespace kyt::logger
