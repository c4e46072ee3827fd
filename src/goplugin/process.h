// A child process with its standard output and error on pipes, for the host's side.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"

namespace kyt::goplugin {

class ChildProcess {
 public:
  // Starts `path` with `args` (without the program name) and exactly the environment `env`
  // ("NAME=value" entries). Standard input is /dev/null.
  static Result<ChildProcess> Spawn(const std::string& path, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();  // kills a child still running and reaps it

  pid_t Pid() const { return pid_; }
  // Read ends of the child's standard output and error; the caller may take them over (then -1).
  int& StdoutFd() { return out_fd_; }
  int& StderrFd() { return err_fd_; }

  // The exit status (128 + signal number when a signal ended it), once the child ended within
  // `timeout`; nullopt while it still runs. Returns as soon as the child has ended.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Kill();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  int pid_fd_ = -1;  // readable once the child ended; -1 where the kernel offers none
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
};

// Reads one line (without the line feed) from `fd` within `timeout`; fails with EndOfStream() at
// the end of the stream, TimedOut() at the time limit, or when the line grows past `maxLen`.
// Bytes after the line feed stay in `rest`.
Result<std::string> ReadLine(int fd, std::chrono::milliseconds timeout, std::string& rest,
                             size_t maxLen = 64 * 1024);

}  // namespace kyt::goplugin
