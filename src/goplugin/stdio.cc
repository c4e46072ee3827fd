#include "goplugin/stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kyt::goplugin {

StdioForwarder::StdioForwarder() {
  service_.AddServerStream<Empty, StdioData>(
      kStdioStreamPath, [this](grpc::ServerContext* ctx, const Empty&,
                               grpc::ServerWriter<StdioData>* w) { return Stream(ctx, w); });
}

StdioForwarder::~StdioForwarder() { Stop(); }

Status StdioForwarder::Prepare() {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Fail(std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    std::string cause = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return Fail(cause);
  }
  read_fds_[0] = out[0];
  read_fds_[1] = err[0];
  write_fds_[0] = out[1];
  write_fds_[1] = err[1];
  return {};
}

Status StdioForwarder::Redirect() {
  if (write_fds_[0] < 0) return Fail("no pipes prepared");
  std::fflush(stdout);
  std::fflush(stderr);
  // dup2 clears close-on-exec on 1 and 2, as children expect of their standard streams.
  if (::dup2(write_fds_[0], STDOUT_FILENO) < 0 || ::dup2(write_fds_[1], STDERR_FILENO) < 0) {
    return Fail(std::strerror(errno));
  }
  for (int& fd : write_fds_) {
    ::close(fd);
    fd = -1;
  }
  reader_ = std::thread([this] { ReadLoop(read_fds_[0], read_fds_[1]); });
  reader_started_ = true;
  return {};
}

void StdioForwarder::ReadLoop(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  const StdioData_Channel channels[2] = {StdioData_Channel::STDOUT, StdioData_Channel::STDERR};
  char buf[kChunk];
  int open = 2;
  while (open > 0) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    // Short polls so that Stop is seen within a bounded time.
    int n = ::poll(fds, 2, 100);
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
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
        while (queued_ > kMaxBacklog && !queue_.empty()) {
          queued_ -= queue_.front().Data.size();
          dropped_ += queue_.front().Data.size();
          queue_.pop_front();
        }
      }
      cv_.notify_one();
    }
  }
}

grpc::Status StdioForwarder::Stream(grpc::ServerContext* ctx,
                                    grpc::ServerWriter<StdioData>* writer) {
  for (;;) {
    StdioData chunk;
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(200),
                   [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return grpc::Status::OK;
      if (ctx->IsCancelled()) return grpc::Status::CANCELLED;
      if (queue_.empty()) continue;
      chunk = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= chunk.Data.size();
    }
    if (!writer->Write(chunk)) return grpc::Status::CANCELLED;
  }
}

void StdioForwarder::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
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
}

}  // namespace kyt::goplugin
