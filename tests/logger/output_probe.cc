// Logs through the process-wide logger as a provider would, for tests that look at the bytes
// that reach the process's real standard error.
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "logger/logger.h"

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  using namespace kyt::logger;
  CliCompactLogger(LogOutputWriter());
  if (mode == "replace") {
    // As the plug-in framework does after the handshake: the standard streams go elsewhere.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    Warn().Str("k", "v").Msg("after replace");
    return 0;
  }
  if (mode == "fatal") {
    Fatal().Str("k", "v").Msg("bye");
    return 0;
  }
  if (mode == "level") {
    ApplyLevelOption(argc > 2 ? argv[2] : "");
    Info().Msg("info");
    Warn().Msg("warn");
    return 0;
  }
  return 3;
}
