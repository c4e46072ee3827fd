#include "goplugin/queued_server.h"

#include <atomic>

#include <grpc/grpc.h>

#include "goplugin/service.h"

namespace kyt::goplugin {

std::unique_ptr<QueuedServer> QueuedServer::Build(grpc::ServerBuilder& builder,
                                                  const std::vector<grpc::Service*>& services,
                                                  size_t answerThreads) {
  std::vector<AsyncMethod*> main, answer;
  bool all_async = true;
  for (grpc::Service* s : services) {
    builder.RegisterService(s);
    auto* table = dynamic_cast<MethodTable*>(s);
    if (table != nullptr) {
      for (const auto& m : table->AsyncMethods()) {
        bool apart = m->Where() == Queues::kAnswer && answerThreads > 0;
        (apart ? answer : main).push_back(m.get());
      }
    }
    // A sync call runs on gRPC's threads, out of the queues' sight.
    all_async = all_async && table != nullptr && table->AllAsync();
  }
  std::unique_ptr<QueuedServer> out(new QueuedServer());
  out->all_async_ = all_async;
  if (!main.empty()) out->queues_.push_back(std::make_unique<CallQueue>(builder, "plugin-cq"));
  if (!answer.empty()) {
    out->queues_.push_back(std::make_unique<CallQueue>(builder, "plugin-answer", answerThreads));
  }
  out->server_ = builder.BuildAndStart();
  if (!out->server_) return nullptr;
  size_t next = 0;
  if (!main.empty()) out->queues_[next++]->Start(main);
  for (; next < out->queues_.size(); ++next) out->queues_[next]->Start(answer);
  return out;
}

bool QueuedServer::Stop(std::chrono::milliseconds grace, bool drain) {
  if (stopped_) return true;
  if (server_ && !shut_) {
    shut_ = true;
    // gRPC's shutdown also waits for the peers to close their connections, which a host may do
    // only once this process has gone: the whole grace, every time. When every call is async,
    // the queues see the last one end, and the connections are closed from this side at once.
    if (!queues_.empty() && all_async_) {
      auto busy = std::make_shared<std::atomic<size_t>>(queues_.size());
      for (auto& q : queues_) {
        q->WhenIdle([busy, s = server_.get()] {
          if (--*busy == 0) grpc_server_cancel_all_calls(s->c_server());
        });
      }
    }
    server_->Shutdown(std::chrono::system_clock::now() + grace);
  }
  if (!drain) return true;
  stopped_ = true;
  for (auto& q : queues_) q->AskToStop();
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  bool drained = true;
  for (auto& q : queues_) drained = q->AwaitStop(deadline) && drained;
  if (!drained) {
    // Their threads still run on the server and the queues: they are left for the end of the
    // process.
    for (auto& q : queues_) (void)q.release();
    (void)server_.release();
    return false;
  }
  if (server_) server_->Wait();
  return true;
}

QueuedServer::~QueuedServer() {
  Stop(std::chrono::milliseconds(0));
  // The server goes before the queues it was given.
  server_.reset();
  queues_.clear();
}

}  // namespace kyt::goplugin
