// A plug-in's gRPC server with the call queues of its services' async methods: above the services,
// whose method tables say which methods are async and on which queue they are taken.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <grpcpp/impl/service_type.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "goplugin/call_queue.h"

namespace kyt::goplugin {

// A gRPC server with the call queues of its async methods, when it has any.
class QueuedServer {
 public:
  // How long Stop waits for the queues to drain once the server is down.
  static constexpr std::chrono::milliseconds kDrainLimit{1000};
  // Threads of the answer queue when a server is built with one: calls answered at once from a
  // cache then use up to this many cores besides the main queue's.
  static constexpr size_t kAnswerThreads = 2;
  // Servers are built without: the main queue's one thread answers a cached read in half the CPU
  // of the three threads' (measured with 32 callers, and with one, at a higher rate too), and a
  // connect's calls in some 15% less, the answer queue's threads polling and handing over with it.
  static constexpr size_t kDefaultAnswerThreads = 0;

  // Registers `services` on `builder`, adds the queues, builds and starts the server and the
  // queues. With `answerThreads` 0 every method is taken on the main queue. Null when the server
  // cannot be built.
  static std::unique_ptr<QueuedServer> Build(grpc::ServerBuilder& builder,
                                             const std::vector<grpc::Service*>& services,
                                             size_t answerThreads = kDefaultAnswerThreads);
  ~QueuedServer();
  QueuedServer(const QueuedServer&) = delete;
  QueuedServer& operator=(const QueuedServer&) = delete;

  grpc::Server* Server() { return server_.get(); }
  // The server's Shutdown with `grace` for the calls in flight (then they are cancelled), then
  // the queues' Stop. With async methods only, it returns as soon as the last call has ended,
  // whether or not the peers have closed their connections. False when a queue did not drain in
  // time: the server and the queues are then left to the end of the process (this object may
  // go), and so must the services be. Without `drain` it returns once the server is down and
  // leaves the queues' threads running, idle, for a process that ends at once; a later Stop, or
  // this object's end, drains them.
  bool Stop(std::chrono::milliseconds grace, bool drain = true);

 private:
  QueuedServer() = default;
  std::unique_ptr<grpc::Server> server_;
  std::vector<std::unique_ptr<CallQueue>> queues_;
  bool all_async_ = false;  // no sync method: the queues see every call
  bool shut_ = false;       // the server is down
  bool stopped_ = false;
};

}  // namespace kyt::goplugin
