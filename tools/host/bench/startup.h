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

// One start: `cold` first drops the cached pages of `files` (only those files, and only pages no
// running process holds), so the binary and its libraries are read from disk again.
Result<std::chrono::nanoseconds> TimeToHandshake(const std::string& path,
                                                 const std::vector<std::string>& files, bool cold);

}  // namespace kyt::bench
