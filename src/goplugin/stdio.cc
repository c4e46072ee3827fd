/*
 * Replaces the process's standard output and error with pipes and passes what is written there to
 * the host. A reader thread cuts the output into chunks and puts them in a bounded queue, from
 * which the open streams pull on the call queue's thread. The mutex guards the chunks, the list of
 * streams and the stopping flag, which both sides share. Prepare has to succeed before Redirect,
 * and stopping is final.
 */
#include "goplugin/stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kyt::goplugin {

// One stream to the host, served on the call queue: it sends the chunks in the order they were
// read, sharing them with any other open stream, and ends with OK once the forwarder stops.
class StdioForwarder::Served final : public StreamHooks<Empty, StdioData> {
 public:
  explicit Served(StdioForwarder& f) : f_(f) {}

  // The handle is held twice: in the list so that the reader and Stop can wake the stream, and
  // here so that Ended can find its entry.
  void Started(std::shared_ptr<StreamHandle> handle) override {
    std::lock_guard lock(f_.mu_);
    handle_ = handle;
    f_.streams_.push_back(std::move(handle));
  }
  Next Pull(StdioData* msg, grpc::Status* status) override {
    std::lock_guard lock(f_.mu_);
    // Checked before the queue, so chunks still waiting when Stop begins are not sent.
    if (f_.stopping_) {
      *status = grpc::Status::OK;
      return Next::kFinish;
    }
    if (f_.queue_.empty()) return Next::kIdle;
    *msg = std::move(f_.queue_.front());
    f_.queue_.pop_front();
    // The size comes from the message, since the queue's entry has been moved from and popped.
    f_.queued_ -= msg->Data.size();
    return Next::kSend;
  }
  void Ended() override {
    std::lock_guard lock(f_.mu_);
    std::erase(f_.streams_, handle_);
  }

 private:
  StdioForwarder& f_;
  std::shared_ptr<StreamHandle> handle_;
};

StdioForwarder::StdioForwarder() {
  service_.AddAsyncServerStream<Empty, StdioData>(
      kStdioStreamPath, [this](Empty&) { return std::make_unique<Served>(*this); });
}

StdioForwarder::~StdioForwarder() { Stop(); }

Status StdioForwarder::Prepare() {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Fail(std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // Saved first, because close may overwrite errno.
    std::string cause = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return Fail(cause);
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    std::string cause = std::strerror(errno);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return Fail(cause);
  }
  // The pipe ends reach the members only once everything was made, so after a failure Redirect
  // still finds -1 and refuses.
  read_fds_[0] = out[0];
  read_fds_[1] = err[0];
  write_fds_[0] = out[1];
  write_fds_[1] = err[1];
  return {};
}

Status StdioForwarder::Redirect() {
  if (write_fds_[0] < 0) return Fail("no pipes prepared");
  // Text buffered so far belongs to the process's own streams; unflushed, it would end up in the
  // pipes.
  std::fflush(stdout);
  std::fflush(stderr);
  for (int i = 0; i < 2; ++i) {
    // The 3 is the lowest number the copy may get, which keeps it off the standard descriptors
    // even if one of them is closed.
    own_fds_[i] = ::fcntl(i == 0 ? STDOUT_FILENO : STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (own_fds_[i] < 0) {
      std::string cause = std::strerror(errno);
      KeepRedirected();
      return Fail(cause);
    }
  }
  // dup2 clears close-on-exec on 1 and 2, as children expect of their standard streams.
  if (::dup2(write_fds_[0], STDOUT_FILENO) < 0 || ::dup2(write_fds_[1], STDERR_FILENO) < 0) {
    std::string cause = std::strerror(errno);
    // The first dup2 may have succeeded, so both are put back.
    for (int i = 0; i < 2; ++i) ::dup2(own_fds_[i], i == 0 ? STDOUT_FILENO : STDERR_FILENO);
    KeepRedirected();
    return Fail(cause);
  }
  // Descriptors 1 and 2 now hold the write ends; with these extra copies open, the reader would
  // never see end of file.
  for (int& fd : write_fds_) {
    ::close(fd);
    fd = -1;
  }
  reader_ = std::thread([this] { ReadLoop(read_fds_[0], read_fds_[1]); });
  reader_started_ = true;
  return {};
}

// Runs until Stop, a failed poll, or the end of both pipes.
void StdioForwarder::ReadLoop(int outFd, int errFd) {
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const StdioData_Channel channels[2] = {StdioData_Channel::STDOUT, StdioData_Channel::STDERR};
  char buf[kChunk];
  int open = 2;
  while (open > 0) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    // Stop wakes the poll; the limit only bounds each wait.
    int n = ::poll(fds, 3, 1000);
    if (n < 0 && errno != EINTR) return;
    if (n > 0 && fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // One read per pipe and round, so a busy stream cannot starve the other.
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
        continue;
      }
      StdioData chunk;
      chunk.Channel = channels[i];
      chunk.Data.assign(buf, static_cast<size_t>(got));
      {
        std::lock_guard lock(mu_);
        queued_ += chunk.Data.size();
        queue_.push_back(std::move(chunk));
        // With full chunks of 1024 bytes the limit holds 1024 of them; the 1025th pushes out the
        // oldest.
        while (queued_ > kMaxBacklog && !queue_.empty()) {
          queued_ -= queue_.front().Data.size();
          dropped_ += queue_.front().Data.size();
          queue_.pop_front();
        }
        for (const auto& stream : streams_) stream->Wake();
      }
    }
  }
}

void StdioForwarder::KeepRedirected() {
  for (int& fd : own_fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void StdioForwarder::Restore() {
  // Taken out of the members first, because Stop closes what it finds there and points 1 and 2 at
  // /dev/null; the saved streams can only go back after that.
  int own[2] = {own_fds_[0], own_fds_[1]};
  own_fds_[0] = own_fds_[1] = -1;
  Stop();
  for (int i = 0; i < 2; ++i) {
    if (own[i] < 0) continue;
    ::dup2(own[i], i == 0 ? STDOUT_FILENO : STDERR_FILENO);
    ::close(own[i]);
  }
}

void StdioForwarder::Stop() {
  {
    std::lock_guard lock(mu_);
    // Only the first call does the work, so the destructor may follow an earlier Stop or Restore.
    if (stopping_) return;
    stopping_ = true;
    for (const auto& stream : streams_) stream->Wake();
  }
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  // Joined without the mutex, which the reader takes too, and before the descriptors it polls are
  // closed.
  if (reader_.joinable()) reader_.join();
  if (reader_started_) {
    // Late writes to the standard streams must not raise SIGPIPE once nobody reads the pipes.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  for (int* fds : {read_fds_, write_fds_}) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
      fds[i] = -1;
    }
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
  KeepRedirected();
}

}  // namespace kyt::goplugin
