// The byte stream a NETCONF session runs on.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "utils/error.h"

namespace kyt::junos {

class Transport {
 public:
  virtual ~Transport() = default;

  // Waits at most `wait` for bytes and returns how many arrived (0: none yet). The end of the
  // stream is EndOfStream(); transport errors are errors of their own.
  virtual Result<std::size_t> Read(char* buf, std::size_t cap, std::chrono::milliseconds wait) = 0;

  // Writes all bytes, waiting at most `limit`.
  virtual Status Write(std::string_view bytes, std::chrono::milliseconds limit) = 0;

  // Makes a Read or Write in progress on another thread return; safe to call at any time, more
  // than once. Later calls fail.
  virtual void Interrupt() = 0;
};

}  // namespace kyt::junos
