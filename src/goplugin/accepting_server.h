// A gRPC server with no listening port of its own: it serves the connections that one accept loop
// takes from a UnixListener opened earlier. So the plug-in can announce its socket before it pays
// for gRPC, and nothing the host dials meanwhile is lost. Plain connections only: gRPC takes no
// accepted socket under TLS.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <grpcpp/impl/service_type.h>
#include <grpcpp/server.h>

#include "goplugin/queued_server.h"
#include "goplugin/unix_socket.h"
#include "utils/error.h"

namespace kyt::goplugin {

class AcceptingServer {
 public:
  // The longest the accept loop waits in one go, and how long it pauses after accept fails for
  // want of descriptors or memory (the connection then stays in the backlog).
  static constexpr std::chrono::milliseconds kWaitLimit{1000};
  static constexpr std::chrono::milliseconds kBackOff{50};

  // Builds and starts the server, then accepts on `listener` until Stop. On failure the listener
  // is closed and its file removed.
  static Result<std::unique_ptr<AcceptingServer>> Start(
      std::unique_ptr<UnixListener> listener, const std::vector<grpc::Service*>& services);
  ~AcceptingServer();
  AcceptingServer(const AcceptingServer&) = delete;
  AcceptingServer& operator=(const AcceptingServer&) = delete;

  const std::string& Path() const { return listener_->Path(); }
  // Ends the accept loop and removes the socket file, gives running calls until `grace` to
  // finish, then cancels them and waits. Open connections are closed. False when the call queue
  // did not drain (see QueuedServer::Stop): the services must then stay. Without `drain`, see
  // QueuedServer::Stop; the queues are then drained when this goes.
  bool Stop(std::chrono::milliseconds grace, bool drain = true);

 private:
  AcceptingServer() = default;
  void AcceptLoop();
  // Waits up to `limit` for the listener (when `listen`) or the stop signal; true on stop.
  bool Wait(bool listen, std::chrono::milliseconds limit);

  std::unique_ptr<UnixListener> listener_;
  std::unique_ptr<QueuedServer> server_;
  int wake_ = -1;  // an eventfd: readable once Stop began
  std::thread loop_;
  bool stopped_ = false;
  bool clean_ = true;
};

}  // namespace kyt::goplugin
