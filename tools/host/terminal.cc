#include "tools/host/terminal.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "utils/strings.h"

namespace kyt::host {

namespace {

// What a terminal would obey inside a string: DEL, the C1 controls, bidi embeddings, overrides
// and isolates. C0 controls are escaped by every JSON writer already.
bool Obeyed(std::int32_t rune) {
  return rune == 0x7f || (rune >= 0x80 && rune <= 0x9f) || (rune >= 0x202a && rune <= 0x202e) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

// A redraw at most this often: a device answering from its cache would otherwise have the
// terminal redraw for every field.
constexpr auto kRedrawGap = std::chrono::milliseconds(100);

constexpr std::string_view kClear = "\r\x1b[K";

}  // namespace

std::string TerminalSafeJSON(const nlohmann::json& value, int indent) {
  std::string text = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  // The JSON structure is ASCII, so each such character stands inside a string, where an escape
  // means the same character.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    DecodedRune r = DecodeRune(text, i);
    if (Obeyed(r.rune)) {
      out += fmt::format("\\u{:04x}", r.rune);
    } else {
      out.append(text, i, r.size);
    }
    i += r.size;
  }
  return out;
}

std::string ProgressText(int answered, int read, std::chrono::milliseconds elapsed) {
  return fmt::format("requests answered: {}, fields read: {}, elapsed {:.1f}s", answered, read,
                     static_cast<double>(elapsed.count()) / 1000.0);
}

ProgressLine::ProgressLine(int fd, bool enabled, Clock& clock)
    : fd_(fd), clock_(clock), started_(clock_.Now()), enabled_(enabled) {}

void ProgressLine::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error gone: nothing to tell anyone
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ProgressLine::draw() {
  auto now = clock_.Now();
  drawn_ = now;
  shown_ = true;
  write(std::string(kClear) +
        ProgressText(answered_, read_,
                     std::chrono::duration_cast<std::chrono::milliseconds>(now - started_)));
}

void ProgressLine::Answered(bool read) {
  std::lock_guard lock(mu_);
  ++answered_;
  if (read) ++read_;
  if (enabled_ && (!shown_ || clock_.Now() - drawn_ >= kRedrawGap)) draw();
}

void ProgressLine::Print(std::string_view line) {
  std::lock_guard lock(mu_);
  if (shown_) write(kClear);
  write(std::string(line) + "\n");
  if (shown_) draw();
}

void ProgressLine::Finish() {
  std::lock_guard lock(mu_);
  if (shown_) write(kClear);
  shown_ = false;
  enabled_ = false;
}

}  // namespace kyt::host
