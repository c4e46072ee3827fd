// Runs a program with an argument vector (no shell), feeding its input and collecting its output,
// within a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "utils/error.h"

namespace kyt::vault::keyring {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// `argv[0]` is looked up in PATH. Past `limit` the process is killed and the run fails; output
// beyond `max_output` bytes fails it too.
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const std::string& input,
                                 std::chrono::milliseconds limit, size_t max_output = 1024 * 1024);

// The program's path in PATH, or empty.
std::string FindInPath(const std::string& name);

}  // namespace kyt::vault::keyring
