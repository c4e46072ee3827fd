/*
 * Builds events and hands them to a writer as console lines. A builder decides once, when made,
 * whether its level passes; if not, the field calls do nothing, yet the final Msg still exits for
 * fatal and throws for panic. A chain that does not end in Msg or Msgf writes nothing. The
 * process-wide logger is a shared pointer copied out under a mutex, so a builder keeps the logger
 * it started with even if another is installed meanwhile.
 */
#include "logger/logger.h"

#include <unistd.h>

#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "utils/float_text.h"
#include "utils/panic.h"

namespace kyt::logger {

bool Logger::Enabled(Level level) const {
  auto l = static_cast<int>(level);
  // The stricter of the two wins: with a trace logger and a global level of warn (2), info (1) is
  // held back and error (3) passes.
  return l >= static_cast<int>(level_) && l >= static_cast<int>(GlobalLevel());
}

void Logger::Write(const Event& event) const {
  // The theme is not owned, so it has to outlive the logger.
  std::string line = FormatConsoleLine(event, *theme_, compact_);
  Result<size_t> written = out_->Write(line);
  if (!written) {
    WriteCurrentStderr(
        fmt::format("logger: could not write event: {}\n", written.error().Message()));
  }
}

EventBuilder::EventBuilder(std::shared_ptr<const Logger> logger, Level level, bool has_level)
    : logger_(std::move(logger)), level_(level) {
  // Disabled is 7 and by number would pass the threshold of any named level, hence its own test.
  // The member is read because the parameter has been moved from.
  enabled_ = level != Level::kDisabled && logger_ != nullptr && logger_->Enabled(level);
  if (enabled_ && has_level) event_.level = LevelName(level);
}

EventBuilder& EventBuilder::Add(std::string_view name, ValueKind kind, std::string value) {
  if (enabled_) event_.fields.push_back(Field{std::string(name), kind, std::move(value)});
  return *this;
}

EventBuilder& EventBuilder::Str(std::string_view name, std::string_view value) {
  // Add checks too; testing here first saves copying the value for a dropped event.
  if (!enabled_) return *this;
  return Add(name, ValueKind::kText, std::string(value));
}

EventBuilder& EventBuilder::Int(std::string_view name, std::int64_t value) {
  if (!enabled_) return *this;
  return Add(name, ValueKind::kNumber, std::to_string(value));
}

EventBuilder& EventBuilder::Uint(std::string_view name, std::uint64_t value) {
  if (!enabled_) return *this;
  return Add(name, ValueKind::kNumber, std::to_string(value));
}

EventBuilder& EventBuilder::Float(std::string_view name, double value) {
  if (!enabled_) return *this;
  // JSON has no NaN or infinities; they travel as texts.
  if (std::isnan(value)) return Add(name, ValueKind::kText, "NaN");
  if (std::isinf(value)) return Add(name, ValueKind::kText, value > 0 ? "+Inf" : "-Inf");
  return Add(name, ValueKind::kNumber, FormatFloat(value));
}

EventBuilder& EventBuilder::Bool(std::string_view name, bool value) {
  if (!enabled_) return *this;
  return Add(name, ValueKind::kJson, value ? "true" : "false");
}

EventBuilder& EventBuilder::Millis(std::string_view name, std::chrono::nanoseconds span) {
  if (!enabled_) return *this;
  return Add(name, ValueKind::kNumber, FormatMillis(span));
}

EventBuilder& EventBuilder::Json(std::string_view name, const nlohmann::json& value) {
  if (!enabled_) return *this;
  if (value.is_string()) return Add(name, ValueKind::kText, value.get<std::string>());
  // Indent -1 keeps the JSON free of line breaks, and the replace handler puts U+FFFD for invalid
  // UTF-8 where dump would otherwise throw.
  return Add(name, value.is_number() ? ValueKind::kNumber : ValueKind::kJson,
             value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

EventBuilder& EventBuilder::Err(const ::kyt::Error& error) {
  if (!enabled_) return *this;
  return Add("error", ValueKind::kText, error.Message());
}

EventBuilder& EventBuilder::Caller(std::source_location where) {
  if (enabled_) event_.caller = fmt::format("{}:{}", where.file_name(), where.line());
  return *this;
}

void EventBuilder::Msg(std::string_view message) {
  if (enabled_ && logger_ != nullptr) {
    event_.message = std::string(message);
    logger_->Write(event_);
  }
  // This looks at the level, not the enabled flag, so a fatal event that was filtered out still
  // ends the process.
  if (level_ == Level::kFatal) {
    // Lines are written unbuffered, so nothing is lost; no destructors run under other threads.
    ::_exit(1);
  }
  if (level_ == Level::kPanic) throw ::kyt::Panic(std::string(message));
}

std::string FormatFloat(double value) { return ShortestJSONFloat(value); }

namespace {

std::mutex global_mu;

std::shared_ptr<const Logger>& GlobalSlot() {
  // Built on first use. The reference may be touched only while global_mu is held, which is why
  // Global hands out a copy.
  static std::shared_ptr<const Logger> slot = std::make_shared<Logger>(LogOutputWriter(), true);
  return slot;
}

}  // namespace

std::shared_ptr<const Logger> Global() {
  std::lock_guard guard(global_mu);
  return GlobalSlot();
}

void SetGlobal(std::shared_ptr<const Logger> logger) {
  std::lock_guard guard(global_mu);
  GlobalSlot() = std::move(logger);
}

std::shared_ptr<const Logger> NewConsoleWriter(std::shared_ptr<Writer> out, bool compact,
                                               const Theme* theme) {
  std::shared_ptr<const Logger> current = Global();
  // The installed logger may be null, in which case its events are dropped and the new logger
  // starts at trace.
  Level level = current ? current->level() : Level::kTrace;
  return std::make_shared<Logger>(std::move(out), compact, level, theme);
}

void CliCompactLogger(std::shared_ptr<Writer> out) {
  SetGlobal(NewConsoleWriter(std::move(out), true));
}

EventBuilder WithLevel(Level level) { return EventBuilder(Global(), level); }
EventBuilder Trace() { return WithLevel(Level::kTrace); }
EventBuilder Debug() { return WithLevel(Level::kDebug); }
EventBuilder Info() { return WithLevel(Level::kInfo); }
EventBuilder Warn() { return WithLevel(Level::kWarn); }
EventBuilder Error() { return WithLevel(Level::kError); }
EventBuilder Fatal() { return WithLevel(Level::kFatal); }
EventBuilder Panic() { return WithLevel(Level::kPanic); }
EventBuilder Log() { return EventBuilder(Global(), Level::kNoLevel, false); }

std::string FormatMillis(std::chrono::nanoseconds span) {
  long long ns = span.count();
  if (ns <= 0) return "0";
  std::string out = std::to_string(ns / 1000000);
  long long frac = ns % 1000000;
  if (frac != 0) {
    // The zero padding holds the place value: 1050000 ns leaves 50000, which pads to "050000",
    // trims to "05" and gives "1.05". The remainder is not zero, so a digit survives the trim.
    std::string digits = fmt::format("{:06d}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  return out;
}

void FuncDur(std::chrono::steady_clock::time_point start, std::string_view func) {
  Trace()
      .Str("func", func)
      .Millis("took", std::chrono::steady_clock::now() - start)
      .Msg("logger.FuncDur>");
}

void ApplyLevelOption(std::string_view text) {
  Result<Level> level = ParseLevel(text);
  std::string name;
  if (!level) {
    Warn().Msgf("Failed parsing log level: {}", text);
  } else {
    // Set before the debug line below, so that line is judged by the new level: "warn" hides it,
    // "debug" lets it through if the logger's own level does.
    SetGlobalLevel(*level);
    name = LevelName(*level);
  }
  Debug().Msgf("Log level set to {}", name);
}

}  // namespace kyt::logger
