// Start-up of a plug-in binary as its host sees it: from starting the process to reading its
// handshake line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "utils/error.h"

namespace kyt::bench {

// Files the binary maps when it runs (itself and its shared libraries), from one run.
Result<std::vector<std::string>> MappedFiles(const std::string& path);

// From starting the process to its handshake line, and to the answer of the first call made
// right after the line (the health check every host of the protocol may make).
struct StartTimes {
  std::chrono::nanoseconds line{0};
  std::chrono::nanoseconds firstCall{0};
};

// One start: `cold` first drops the cached pages of `files` (only those files, and only pages no
// running process holds), so the binary and its libraries are read from disk again.
Result<StartTimes> TimeStart(const std::string& path, const std::vector<std::string>& files,
                             bool cold);

}  // namespace kyt::bench
