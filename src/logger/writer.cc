/*
 * Sends log text to a file descriptor under a time limit, with a layer in front that holds text
 * back while paused. A line enters BufferedWriter::Write, which either calls FdWriter::Write at
 * once or appends to the buffer that Resume flushes. The descriptor is a duplicate of standard
 * error, made once during static initialization and shared by LogOutputWriter and LogOutputFd.
 */
#include "logger/writer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kyt::logger {

Result<size_t> FdWriter::Write(std::string_view bytes) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit_;
  size_t done = 0;
  while (done < bytes.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // poll takes a negative timeout as "wait forever", so a deadline already passed is clamped to
    // 0, which checks readiness once and returns.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd p{fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("poll: {}", std::strerror(errno)));
    }
    if (ready == 0) return Fail(fmt::format("write timed out after {}ms", limit_.count()));
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(fmt::format("write: {}", std::strerror(errno)));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

void BufferedWriter::Pause() {
  std::unique_lock guard(lock_);
  paused_ = true;
}

void BufferedWriter::Resume() {
  std::unique_lock guard(lock_);
  if (!paused_) return;
  paused_ = false;
  // Flushed with the exclusive lock still held, so a concurrent Write cannot reach out_ ahead of
  // the collected text.
  if (!buf_.empty()) (void)out_->Write(buf_);
  std::string().swap(buf_);
}

Result<size_t> BufferedWriter::Write(std::string_view bytes) {
  {
    std::shared_lock shared(lock_);
    if (!paused_) return out_->Write(bytes);
  }
  std::unique_lock exclusive(lock_);
  // Resumed between the two locks: pass through after all, still in order behind the flush.
  if (!paused_) return out_->Write(bytes);
  buf_.append(bytes);
  return bytes.size();
}

namespace {

int StartStderr() {
  // The duplicate is numbered 3 or higher, so replacing descriptor 2 later leaves it untouched. If
  // duplication fails, descriptor 2 itself is used.
  int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  return fd >= 0 ? fd : STDERR_FILENO;
}

int OutputFd() {
  static const int fd = StartStderr();
  return fd;
}

}  // namespace

std::shared_ptr<BufferedWriter> LogOutputWriter() {
  static const std::shared_ptr<BufferedWriter> out =
      std::make_shared<BufferedWriter>(std::make_shared<FdWriter>(OutputFd()));
  return out;
}

int LogOutputFd() { return OutputFd(); }

void WriteCurrentStderr(std::string_view text) {
  (void)FdWriter(STDERR_FILENO, std::chrono::seconds(1)).Write(text);
}

// The standard error is captured before the entry point can replace the streams.
[[maybe_unused]] static const bool kCapturedAtStart = (LogOutputWriter(), true);

}  // namespace kyt::logger
