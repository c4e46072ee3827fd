// The provider's command line: only --log-level (default "warn"); positional arguments are
// accepted and ignored.
#pragma once

#include <string>
#include <variant>

namespace kyt::goplugin {

struct CommandLine {
  std::string logLevel = "warn";
};

// The parsed options, or the exit status to end with at once: 0 after a help request (usage on
// standard error), 2 for a malformed or unknown option (usage, then the error, on standard error).
std::variant<CommandLine, int> ParseCommandLine(int argc, const char* const* argv);

}  // namespace kyt::goplugin
