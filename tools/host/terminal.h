// What kyt-host writes for a person at a terminal: JSON in which no device text can act as a
// terminal command, and a progress line on standard error.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/clock.h"

namespace kyt::host {

// The JSON text of `value`, indented by `indent` spaces (-1: on one line), with DEL, the C1
// controls and the bidi controls (U+202A to U+202E, U+2066 to U+2069) written as \uXXXX besides the
// escapes every JSON writer makes; bytes that are not UTF-8 become U+FFFD. It reads back to the
// same values.
std::string TerminalSafeJSON(const nlohmann::json& value, int indent);

// "requests answered: 12, fields read: 10, elapsed 3.4s".
std::string ProgressText(int answered, int read, std::chrono::milliseconds elapsed);

// A progress line drawn in place ("\r", the line, clear to its end) while a device is read, and
// removed at the end. Disabled (standard error is no terminal), it draws nothing and other text
// passes through unchanged. Any thread may call it.
class ProgressLine {
 public:
  // `clock` outlives the line.
  ProgressLine(int fd, bool enabled, Clock& clock = RealClock());
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // One more request answered, with its field's value (`read`) or an error.
  void Answered(bool read);
  // A line of other text, such as a log line: the progress line gives way and comes back after.
  void Print(std::string_view line);
  // Removes the line for good; later text passes through.
  void Finish();

 private:
  void write(std::string_view bytes);  // under mu_
  void draw();                         // under mu_

  const int fd_;
  Clock& clock_;
  const Clock::TimePoint started_;
  std::mutex mu_;
  bool enabled_;
  bool shown_ = false;
  Clock::TimePoint drawn_{};
  int answered_ = 0, read_ = 0;
};

}  // namespace kyt::host
