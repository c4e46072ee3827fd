// A connection broker inside one test process: each announced id gets its own gRPC server on a
// fresh Unix socket, and a dial waits (bounded) for the announcement and connects to it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "goplugin/call_queue.h"
#include "plugin/grpc_adapter.h"

namespace kyt::plugin::testing {

inline std::string SocketPath(const std::string& tag) {
  static std::atomic<int> n{0};
  auto p =
      std::filesystem::temp_directory_path() /
      ("kyt-plugin-" + std::to_string(getpid()) + "-" + tag + "-" + std::to_string(n++) + ".sock");
  std::filesystem::remove(p);
  return p.string();
}

// The services' async methods are served on the server's call queues, as in the plug-in.
inline std::unique_ptr<goplugin::QueuedServer> ServeOn(
    const std::string& path, const std::vector<grpc::Service*>& services,
    size_t answerThreads = goplugin::QueuedServer::kDefaultAnswerThreads) {
  grpc::ServerBuilder b;
  b.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  return goplugin::QueuedServer::Build(b, services, answerThreads);
}

inline std::shared_ptr<grpc::Channel> DialPath(const std::string& path) {
  return grpc::CreateChannel("unix:" + path, grpc::InsecureChannelCredentials());
}

class LocalBroker {
 public:
  explicit LocalBroker(std::chrono::milliseconds wait = std::chrono::milliseconds(2000))
      : wait_(wait) {}
  ~LocalBroker() {
    for (auto& s : servers_) s->Stop(std::chrono::seconds(1));
  }
  uint32_t NextId() { return ++next_; }
  kyt::Status AcceptAndServe(uint32_t id, std::vector<std::shared_ptr<grpc::Service>> services) {
    std::string path = SocketPath("cb");
    std::vector<grpc::Service*> raw;
    for (const auto& s : services) raw.push_back(s.get());
    auto server = ServeOn(path, raw);
    if (!server) return kyt::Fail("could not serve callback");
    std::lock_guard lock(mu_);
    servers_.push_back(std::move(server));
    held_.insert(held_.end(), services.begin(), services.end());
    paths_[id] = path;
    cv_.notify_all();
    return {};
  }
  kyt::Result<std::shared_ptr<grpc::Channel>> Dial(uint32_t id) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait_, [&] { return paths_.count(id) > 0; })) {
      return kyt::Fail(kyt::Errorf("timeout waiting for connection info of broker id {}", id));
    }
    return DialPath(paths_[id]);
  }
  BrokerOps Ops() { return BrokerOpsOf(*this); }

 private:
  std::chrono::milliseconds wait_;
  std::atomic<uint32_t> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, std::string> paths_;
  std::vector<std::shared_ptr<grpc::Service>> held_;  // outlives the servers below
  std::vector<std::unique_ptr<goplugin::QueuedServer>> servers_;
};

}  // namespace kyt::plugin::testing
