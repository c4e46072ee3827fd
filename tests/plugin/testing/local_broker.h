// A connection broker inside one test process: each announced id gets its own gRPC server on a
// fresh Unix socket, and a dial waits (bounded) for the announcement and connects to it. An id it
// handed out is announced by the host once its server is up, which may take long on a busy
// machine: a dial of it waits for that, or for the serving to fail. Only an id nobody was given
// times out after the broker's wait.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "goplugin/queued_server.h"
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
  uint32_t NextId() {
    std::lock_guard lock(mu_);
    given_.insert(++next_);
    return next_;
  }
  kyt::Status AcceptAndServe(uint32_t id, std::vector<std::shared_ptr<grpc::Service>> services) {
    std::string path = SocketPath("cb");
    std::vector<grpc::Service*> raw;
    for (const auto& s : services) raw.push_back(s.get());
    auto server = ServeOn(path, raw);
    std::lock_guard lock(mu_);
    given_.erase(id);
    cv_.notify_all();
    if (!server) return kyt::Fail("could not serve callback");
    servers_.push_back(std::move(server));
    held_.insert(held_.end(), services.begin(), services.end());
    paths_[id] = path;
    return {};
  }
  kyt::Result<std::shared_ptr<grpc::Channel>> Dial(uint32_t id) {
    const auto now = std::chrono::steady_clock::now();
    // The bound on an announcement that is coming only keeps a broken test from hanging.
    const auto deadline = now + wait_, backstop = now + kComingLimit;
    std::unique_lock lock(mu_);
    while (paths_.count(id) == 0) {
      auto until = given_.count(id) > 0 ? backstop : deadline;
      if (std::chrono::steady_clock::now() >= until) {
        return kyt::Fail(kyt::Errorf("timeout waiting for connection info of broker id {}", id));
      }
      cv_.wait_until(lock, until);
    }
    return DialPath(paths_[id]);
  }
  BrokerOps Ops() { return BrokerOpsOf(*this); }

 private:
  static constexpr std::chrono::seconds kComingLimit{60};
  std::chrono::milliseconds wait_;
  uint32_t next_ = 0;         // under mu_
  std::set<uint32_t> given_;  // handed out, their serving not yet done; under mu_
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, std::string> paths_;
  std::vector<std::shared_ptr<grpc::Service>> held_;  // outlives the servers below
  std::vector<std::unique_ptr<goplugin::QueuedServer>> servers_;
};

}  // namespace kyt::plugin::testing
