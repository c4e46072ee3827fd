// Runs the test plug-in as a child process with an exact environment, for the process-level tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "goplugin/handshake.h"
#include "goplugin/process.h"
#include "utils/testing/child_reports.h"

namespace kyt::goplugin::testing {

#ifdef TESTPLUGIN_PATH
// Exists only where the build defines the path; RunProgramToEnd does not need it and can run other
// programs.
inline const char* PluginPath() { return TESTPLUGIN_PATH; }
#endif

// Taken from the defaults of HandshakeConfig, so the tests follow a change of the cookie.
inline std::string CookieEnv() {
  HandshakeConfig cfg;
  return cfg.cookieKey + "=" + cfg.cookieValue;
}

struct Finished {
  // Stays -1 when the child could not be started or its exit status could not be had in time.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `path` and reads both streams to their end and reaps the child, all within `limit`.
inline Finished RunProgramToEnd(const std::string& path, const std::vector<std::string>& args,
                                const std::vector<std::string>& env,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  Finished f;
  auto child = ChildProcess::Spawn(path, args, kyt::testing::WithChildReports(env));
  if (!child) return f;
  // One deadline is shared by both streams: time spent on standard output is no longer there for
  // standard error.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int* fd : {&child->StdoutFd(), &child->StderrFd()}) {
    std::string& sink = fd == &child->StdoutFd() ? f.out : f.err;
    std::string rest;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Past the deadline the time left is zero or negative, so it is raised to 1 ms to keep the
      // limit positive.
      auto line = ReadLine(*fd, std::max(left, std::chrono::milliseconds(1)), rest);
      if (!line) {
        // Whatever came after the last newline is kept, so output without a final newline is not
        // lost.
        sink += rest;
        break;
      }
      // ReadLine strips the newline, so it is put back.
      sink += *line + "\n";
    }
  }
  f.status = child->Wait(std::chrono::seconds(5)).value_or(-1);
  return f;
}

#ifdef TESTPLUGIN_PATH
inline Finished RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return RunProgramToEnd(PluginPath(), args, env, limit);
}
#endif

}  // namespace kyt::goplugin::testing
