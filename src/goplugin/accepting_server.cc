#include "goplugin/accepting_server.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>

namespace kyt::goplugin {

Result<std::unique_ptr<AcceptingServer>> AcceptingServer::Start(
    std::unique_ptr<UnixListener> listener, const std::vector<grpc::Service*>& services) {
  std::unique_ptr<AcceptingServer> out(new AcceptingServer());
  out->listener_ = std::move(listener);
  out->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (out->wake_ < 0) {
    out->stopped_ = true;
    return Fail(Errorf("could not make the accept loop's signal: {}", std::strerror(errno)));
  }
  grpc::ServerBuilder builder;
  out->server_ = QueuedServer::Build(builder, services);
  if (!out->server_) {
    out->stopped_ = true;
    return Fail("could not build the gRPC server (a method registered twice?)");
  }
  out->loop_ = std::thread([s = out.get()] { s->AcceptLoop(); });
  pthread_setname_np(out->loop_.native_handle(), "plugin-accept");
  return out;
}

bool AcceptingServer::Wait(bool listen, std::chrono::milliseconds limit) {
  pollfd fds[2] = {{wake_, POLLIN, 0}, {listener_->Fd(), POLLIN, 0}};
  int n = ::poll(fds, listen ? 2 : 1, static_cast<int>(limit.count()));
  return n > 0 && fds[0].revents != 0;
}

void AcceptingServer::AcceptLoop() {
  for (;;) {
    if (Wait(true, kWaitLimit)) return;
    // Everything that is waiting, then back to poll: the listener does not block.
    for (;;) {
      int fd = ::accept4(listener_->Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        // gRPC owns the descriptor from here, and closes it with the connection.
        grpc::AddInsecureChannelFromFd(server_->Server(), fd);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // Out of descriptors or memory: the listener stays readable, so pause rather than spin.
      if (Wait(false, kBackOff)) return;
      break;
    }
  }
}

bool AcceptingServer::Stop(std::chrono::milliseconds grace, bool drain) {
  if (stopped_) return clean_;
  stopped_ = true;
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  if (loop_.joinable()) loop_.join();
  // No new connection from here; those still in the backlog are refused with the file.
  listener_->Close();
  clean_ = server_->Stop(grace, drain);
  return clean_;
}

AcceptingServer::~AcceptingServer() {
  Stop(std::chrono::milliseconds(0));
  if (wake_ >= 0) ::close(wake_);
}

}  // namespace kyt::goplugin
