// Where log lines go: a byte sink, a file-descriptor sink with a time limit, and the pausable
// buffered writer in front of the process's standard error.
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::logger {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of the bytes or fails; the count written on success.
  virtual Result<size_t> Write(std::string_view bytes) = 0;
};

// Writes to a file descriptor it does not own. A reader that stops draining a pipe must not
// hang the logging thread, so each write gives up after `limit`.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10))
      : fd_(fd), limit_(limit) {}
  Result<size_t> Write(std::string_view bytes) override;

 private:
  int fd_;
  std::chrono::milliseconds limit_;
};

// Passes writes through, or collects them while paused and hands them on in one write at Resume.
class BufferedWriter final : public Writer {
 public:
  explicit BufferedWriter(std::shared_ptr<Writer> out) : out_(std::move(out)) {}

  void Pause();
  void Resume();
  Result<size_t> Write(std::string_view bytes) override;

 private:
  std::shared_ptr<Writer> out_;
  std::shared_mutex lock_;  // over buf_ and paused_
  std::string buf_;
  bool paused_ = false;
};

// The process's log output: a buffered writer over the standard error the process had at start,
// kept even when the plug-in framework later replaces the standard streams.
std::shared_ptr<BufferedWriter> LogOutputWriter();
// The descriptor under LogOutputWriter, for a line written where no lock may be taken (a signal
// handler's).
int LogOutputFd();

// Best effort, for the logger's own complaints: the process's current standard error.
void WriteCurrentStderr(std::string_view text);

}  // namespace kyt::logger
