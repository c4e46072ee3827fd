// The byte stream a NETCONF session runs on.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "utils/error.h"

namespace kyt::junos {

// A time limit as the connection options write it: "2m", "30s", "500ms".
inline std::string LimitText(std::chrono::milliseconds d) {
  if (d.count() % 60000 == 0) return fmt::format("{}m", d.count() / 60000);
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

class Transport {
 public:
  virtual ~Transport() = default;

  // Waits at most `wait` for bytes, appends up to `cap` of them to `into` and returns how many
  // (0: none yet, also when the wait ended early). The end of the stream is EndOfStream();
  // transport errors are errors of their own. On a fiber the wait parks it.
  virtual Result<std::size_t> Read(std::string& into, std::size_t cap,
                                   std::chrono::milliseconds wait) = 0;

  // Writes all bytes, waiting at most `limit` in all for the peer to take them.
  virtual Status Write(std::string_view bytes, std::chrono::milliseconds limit) = 0;

  // Ends a Read's wait in progress on another thread or fiber, which returns what it has; one
  // that comes while no Read waits ends the next Read's wait. Safe to call at any time.
  virtual void Wake() = 0;

  // Makes a Read or Write in progress on another thread return; safe to call at any time, more
  // than once. Later calls fail.
  virtual void Interrupt() = 0;
};

}  // namespace kyt::junos
